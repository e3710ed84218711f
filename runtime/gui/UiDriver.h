#pragma once
// Drives the window toolkit in tests: starts it on the headless display with the
// virtual clock, finds widgets in the window tree, clicks and types through the same
// input path as a real mouse and keyboard (hit-testing included), moves the clock,
// waits until the event thread is idle and takes screenshots. On a real display the
// input is queued to the toolkit as the display would deliver it.
//
// Methods that touch widgets take the application lock themselves; the input and
// waiting methods must be called without it.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/gui/App.h"

class QRT_API UiDriver : public virtual Object {
public:
    // Virtual clock at startMs, headless display, a fresh application.
    static Ref<UiDriver> start(u64 startMs = 1000);
    // A fresh application on the given display with the real clock (smoke tests).
    static Ref<UiDriver> startOn(Ref<Display> display);
    // Shuts the application down (and returns to the real clock when start() set the
    // virtual one). Called by the destructor too.
    void stop();
    ~UiDriver() override;

    // Every component of the shown windows, windows bottom to top, depth first.
    std::vector<Ref<Comp>> components();
    // The first showing component whose text() equals text; null when none.
    Ref<Comp> findByText(std::string_view text);
    template <class T>
    Ref<T> find(std::function<bool(T&)> pred = nullptr) {
        for (const auto& c : components())
            if (Ref<T> t = refCast<T>(c); t && (!pred || pred(*t))) return t;
        return nullptr;
    }

    // Mouse input at screen positions; each call waits until idle.
    void mouseMove(s32 x, s32 y);
    void mouseDown(s32 x, s32 y, u32 button = 0);
    void mouseUp(s32 x, s32 y, u32 button = 0);
    void clickAt(s32 x, s32 y, u32 button = 0);
    // Clicks the centre of c; false when c is not showing.
    bool click(const Ref<Comp>& c);
    // Presses and releases a physical key (USB HID usage) under the modifiers.
    void pressKey(u32 usage, u32 modifiers = 0);
    // Presses the key of a special-key code; false when no key gives that code.
    bool pressCode(u32 code, u32 modifiers = 0);
    // Types text key by key through the keyboard map; false at the first character
    // that the map cannot type.
    bool type(std::string_view text);

    // Moves the virtual clock and waits until the ticks it made due have run.
    void advance(u64 ms);
    void waitIdle();

    // The screen as painted (after waiting until idle); as a PNG file.
    Framebuffer screen();
    bool screenshot(const std::string& path);
    u32 pixel(s32 x, s32 y);

    const Ref<App>& app() const noexcept { return app_; }
    // The headless display (null on another display).
    const Ref<HeadlessDisplay>& headless() const noexcept { return headless_; }

private:
    UiDriver() = default;
    void inject(const InputEvent& e);
    Ref<App> app_;
    Ref<HeadlessDisplay> headless_;
    bool virtualClock_ = false;
    bool stopped_ = false;
};
