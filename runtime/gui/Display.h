#pragma once
// Displays: where the toolkit's screen is shown and where its input comes from.
//
// The event thread opens the display, presents the framebuffer after painting and
// waits on it for input. Two displays exist: the headless one (input injected by
// tests, nothing shown) and the SDL one (a real window under X11 or Wayland). The
// runtime configuration's display setting chooses: "headless", or "sdl", "x11",
// "wayland" or nothing for the SDL window.
#include <deque>
#include <mutex>
#include <condition_variable>
#include <string>
#include <vector>

#include "runtime/gui/Graphics.h"

// One piece of raw input.
struct InputEvent {
    enum Kind : u32 { MouseMove, MouseDown, MouseUp, KeyDown, KeyUp, Quit };
    Kind kind = MouseMove;
    s32 x = 0, y = 0;     // screen position (mouse)
    u32 button = 0;       // 0 first, 1 second, 2 middle
    u32 usage = 0;        // physical key (USB HID usage)
    u32 modifiers = 0;    // KeyMod bits
};

class QRT_API Display : public virtual Object {
public:
    // Called on the event thread; false with a reason when there is no display.
    virtual bool open(s32 w, s32 h, std::string* error) = 0;
    virtual void close() = 0;
    // Shows the framebuffer; dirty is the part that changed.
    virtual void present(const Framebuffer& fb, const Rect& dirty) = 0;
    // Waits up to ms milliseconds of real time for input or a wake(); appends what
    // arrived to out.
    virtual void waitInput(u64 ms, std::deque<InputEvent>& out) = 0;
    // Ends a waitInput early (any thread).
    virtual void wake() = 0;
    // Reads back what the display shows; false when it cannot.
    virtual bool grab(Framebuffer&) { return false; }
    virtual const char* name() const = 0;
};

// The display of tests: input arrives through inject(), nothing is shown.
class QRT_API HeadlessDisplay : public Display {
public:
    static Ref<HeadlessDisplay> create();
    bool open(s32, s32, std::string*) override { return true; }
    void close() override {}
    void present(const Framebuffer&, const Rect& dirty) override;
    // The areas presented since the last call (tests check what was repainted).
    std::vector<Rect> takePresented();
    void waitInput(u64 ms, std::deque<InputEvent>& out) override;
    void wake() override;
    void inject(const InputEvent& e);
    // Whether injected input waits to be taken.
    bool pending();
    const char* name() const override { return "headless"; }

private:
    HeadlessDisplay() = default;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<InputEvent> queue_;
    std::vector<Rect> presented_;
    bool woken_ = false;
};

// The SDL window; null when the runtime was built without it.
QRT_API Ref<Display> createSdlDisplay(const std::string& driver);
