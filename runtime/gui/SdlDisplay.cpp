/*
 * Shows a software framebuffer in an SDL window and turns SDL's events into InputEvents. open()
 * builds window, renderer and texture in that order, and close() takes them down in reverse; a
 * failed open() cleans up through the same close(). Each present() copies the frame into the
 * texture, which then serves as the stored picture for expose events and grab(). Another thread
 * can end a wait through wake(), which relies on ready_ to know that the event number is set.
 */
#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/gui/Display.h"
#include "runtime/gui/Keyboard.h"

namespace {
u32 modifiersOf(u16 m) {
    u32 out = 0;
    if (m & KMOD_LSHIFT) out |= KeyMod::ShiftLeft;
    if (m & KMOD_RSHIFT) out |= KeyMod::ShiftRight;
    if (m & KMOD_LCTRL) out |= KeyMod::CtrlLeft;
    if (m & KMOD_RCTRL) out |= KeyMod::CtrlRight;
    if (m & KMOD_LALT) out |= KeyMod::AltLeft;
    // Right Alt and the mode switch key both count as AltGr, since keyboard layouts report that
    // key as one or the other.
    if (m & (KMOD_RALT | KMOD_MODE)) out |= KeyMod::AltGr;
    return out;
}

// SDL numbers the middle button 2 and the right one 3; here right becomes 1 and middle 2, with 0
// for the rest, the left one included.
u32 buttonOf(u8 b) { return b == SDL_BUTTON_RIGHT ? 1 : b == SDL_BUTTON_MIDDLE ? 2 : 0; }

// A real window through SDL2 (X11 or Wayland). Everything but wake() runs on the
// toolkit's event thread.
class SdlDisplay : public Display {
public:
    explicit SdlDisplay(std::string driver) : driver_(std::move(driver)) {}

    bool open(s32 w, s32 h, std::string* error) override {
        // Left to itself SDL falls back to an invisible offscreen window: without a
        // desktop to show on there is no display.
        if (driver_.empty() && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
            *error = "neither DISPLAY nor WAYLAND_DISPLAY is set";
            return false;
        }
        // Hints go before SDL_Init because the video driver is chosen there. A named driver also
        // skips both desktop checks, so a caller can ask for "offscreen" or "dummy" by name.
        if (!driver_.empty()) SDL_SetHint(SDL_HINT_VIDEODRIVER, driver_.c_str());
        // The screen is a plain framebuffer: no OpenGL anywhere (it needs no GPU and
        // works under Xvfb).
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail(error, "SDL could not start its video part");
        const char* current = SDL_GetCurrentVideoDriver();
        if (driver_.empty() && current && (!std::strcmp(current, "offscreen") || !std::strcmp(current, "dummy")))
            return fail(error, "no X11 or Wayland display could be reached");
        window_ = SDL_CreateWindow("Quenda", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, 0);
        if (!window_) return fail(error, "SDL could not open a window");
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (!renderer_) return fail(error, "SDL could not create a renderer");
        // SDL also maps mouse positions to this logical size, so input arrives in framebuffer
        // pixels.
        SDL_RenderSetLogicalSize(renderer_, w, h);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!texture_) return fail(error, "SDL could not create a texture");
        wakeEvent_ = SDL_RegisterEvents(1);
        w_ = w;
        h_ = h;
        // Set last: a thread that sees ready_ true in wake() also sees the wakeEvent_ stored
        // above.
        ready_.store(true);
        return true;
    }

    void close() override {
        // Cleared first, so that wake() calls starting after this return without touching SDL.
        ready_.store(false);
        // The texture goes before its renderer, as destroying a renderer frees its textures too.
        // The null pointers afterwards let close() run again and make grab() return false.
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        texture_ = nullptr;
        renderer_ = nullptr;
        window_ = nullptr;
        SDL_Quit();
    }

    void present(const Framebuffer& fb, const Rect&) override {
        // The null rectangle updates the whole texture, whatever part changed, so fb must be at
        // least as large as the size given to open(). A row is width * 4 bytes, one ARGB8888 pixel
        // taking four.
        SDL_UpdateTexture(texture_, nullptr, fb.data(), fb.width() * 4);
        draw();
        SDL_RenderPresent(renderer_);
    }

    void waitInput(u64 ms, std::deque<InputEvent>& out) override {
        SDL_Event ev;
        // Zero milliseconds only polls. After the first event the loop drains the queue without
        // waiting; out may stay empty, as after a wake().
        bool got = ms ? SDL_WaitEventTimeout(&ev, static_cast<int>(ms)) : SDL_PollEvent(&ev);
        while (got) {
            translate(ev, out);
            got = SDL_PollEvent(&ev);
        }
    }

    void wake() override {
        if (!ready_.load()) return;
        SDL_Event ev;
        std::memset(&ev, 0, sizeof ev);
        // translate() has no case for this type, so the event ends the wait and leaves no input
        // behind.
        ev.type = wakeEvent_;
        SDL_PushEvent(&ev);
    }

    bool grab(Framebuffer& fb) override {
        if (!renderer_ || fb.width() != w_ || fb.height() != h_) return false;
        // Drawn again before reading, because SDL does not keep the back buffer's contents after a
        // present.
        draw();
        return SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, fb.row(0), w_ * 4) == 0;
    }

    const char* name() const override { return "sdl"; }

private:
    bool fail(std::string* error, const char* what) {
        *error = std::string(what) + " (" + SDL_GetError() + ")";
        close();
        return false;
    }

    void draw() {
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    }

    void translate(const SDL_Event& ev, std::deque<InputEvent>& out) {
        InputEvent in;
        switch (ev.type) {
            case SDL_QUIT:
                in.kind = InputEvent::Quit;
                break;
            case SDL_MOUSEMOTION:
                in.kind = InputEvent::MouseMove;
                in.x = ev.motion.x;
                in.y = ev.motion.y;
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                in.kind = ev.type == SDL_MOUSEBUTTONDOWN ? InputEvent::MouseDown : InputEvent::MouseUp;
                in.x = ev.button.x;
                in.y = ev.button.y;
                in.button = buttonOf(ev.button.button);
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                in.kind = ev.type == SDL_KEYDOWN ? InputEvent::KeyDown : InputEvent::KeyUp;
                // SDL's scancodes are the USB HID usages.
                in.usage = static_cast<u32>(ev.key.keysym.scancode);
                in.modifiers = modifiersOf(ev.key.keysym.mod);
                break;
            case SDL_WINDOWEVENT:
                if (ev.window.event == SDL_WINDOWEVENT_EXPOSED && renderer_) {
                    // Repaints from the texture, so uncovering the window needs no new frame from
                    // the toolkit. The return below keeps the event out of the queue; cases that
                    // break are pushed.
                    draw();
                    SDL_RenderPresent(renderer_);
                }
                return;
            default:
                return;
        }
        out.push_back(in);
    }

    std::string driver_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    u32 wakeEvent_ = 0;
    s32 w_ = 0, h_ = 0;
    std::atomic<bool> ready_{false};
};
}  // namespace

// Only stores the driver name; the window appears with open(). An empty name leaves the choice to
// SDL.
Ref<Display> createSdlDisplay(const std::string& driver) { return makeRef<SdlDisplay>(driver); }
