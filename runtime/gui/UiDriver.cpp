/*
 * Runs an application for a test and feeds it input from the calling thread. The input calls end
 * in inject, which hands the event to the headless display or, without one, to the application,
 * and then blocks until idle, so a test can read the outcome on its next line. Walks over the tree
 * hold the application lock, while input is sent outside it. stop takes effect once, whether the
 * test or the destructor calls it first.
 */
#include "runtime/gui/UiDriver.h"

#include "runtime/core/Clock.h"
#include "runtime/gui/Keyboard.h"
#include "runtime/gui/Png.h"

Ref<UiDriver> UiDriver::start(u64 startMs) {
    // The clock is switched before startOn creates the application, so whatever that reads at its
    // start is already virtual time.
    Clock::useVirtual(startMs);
    Ref<HeadlessDisplay> d = HeadlessDisplay::create();
    Ref<UiDriver> u = startOn(d);
    u->headless_ = d;
    u->virtualClock_ = true;
    return u;
}

Ref<UiDriver> UiDriver::startOn(Ref<Display> display) {
    App::shutdown();
    App::useDisplay(std::move(display));
    Ref<UiDriver> u(new UiDriver);
    u->app_ = App::getApp();
    return u;
}

void UiDriver::stop() {
    if (stopped_) return;
    stopped_ = true;
    app_.reset();
    App::shutdown();
    if (virtualClock_) Clock::useReal();
}

UiDriver::~UiDriver() { stop(); }

std::vector<Ref<Comp>> UiDriver::components() {
    std::vector<Ref<Comp>> out;
    AppLock lock;
    // A hidden component cuts off its whole subtree. Parents come before their children, so a
    // search meets the outer component first.
    std::function<void(const Ref<Comp>&)> walk = [&](const Ref<Comp>& c) {
        if (!c->isVisible()) return;
        out.push_back(c);
        for (size_t i = 0; i < c->childCount(); ++i) walk(c->child(i));
    };
    for (const auto& w : app_->windows())
        if (w->isShown()) walk(w);
    return out;
}

Ref<Comp> UiDriver::findByText(std::string_view text) {
    // The list is a snapshot and the lock is taken anew for each component, so the tree may change
    // between two steps.
    for (const auto& c : components()) {
        AppLock lock;
        Ref<String> t = c->text();
        if (t && t->equals(text)) return c;
    }
    return nullptr;
}

void UiDriver::inject(const InputEvent& e) {
    if (headless_) {
        headless_->inject(e);
    } else {
        app_->injectInput(e);
    }
    waitIdle();
}

void UiDriver::mouseMove(s32 x, s32 y) { inject({InputEvent::MouseMove, x, y, 0, 0, 0}); }
void UiDriver::mouseDown(s32 x, s32 y, u32 button) { inject({InputEvent::MouseDown, x, y, button, 0, 0}); }
void UiDriver::mouseUp(s32 x, s32 y, u32 button) { inject({InputEvent::MouseUp, x, y, button, 0, 0}); }

void UiDriver::clickAt(s32 x, s32 y, u32 button) {
    mouseMove(x, y);
    mouseDown(x, y, button);
    mouseUp(x, y, button);
}

bool UiDriver::click(const Ref<Comp>& c) {
    Rect r;
    {
        // The lock covers only the check and the bounds. It is released before clickAt, whose wait
        // needs the event thread to take it.
        AppLock lock;
        if (!c || !c->isShowing()) return false;
        r = c->screenBounds();
    }
    // A 30x20 component at (125, 67) is clicked at (140, 77).
    clickAt(r.x + r.w / 2, r.y + r.h / 2);
    return true;
}

void UiDriver::pressKey(u32 usage, u32 modifiers) {
    inject({InputEvent::KeyDown, 0, 0, 0, usage, modifiers});
    inject({InputEvent::KeyUp, 0, 0, 0, usage, modifiers});
}

bool UiDriver::pressCode(u32 code, u32 modifiers) {
    const u32 usage = Keyboard::usageOf(code);
    if (!usage) return false;
    pressKey(usage, modifiers);
    return true;
}

bool UiDriver::type(std::string_view text) {
    for (char ch : text) {
        u32 usage = 0, mods = 0;
        // On failure the characters before this one have already been typed. The cast keeps bytes
        // from 0x80 upwards from turning negative.
        if (!Keyboard::findKey(static_cast<u8>(ch), &usage, &mods)) return false;
        pressKey(usage, mods);
    }
    return true;
}

void UiDriver::advance(u64 ms) {
    Clock::advance(ms);
    waitIdle();
}

void UiDriver::waitIdle() { app_->waitIdle(); }

Framebuffer UiDriver::screen() {
    waitIdle();
    return app_->screen();
}

bool UiDriver::screenshot(const std::string& path) { return Png::write(path, screen()); }

// Each call waits and fetches the whole screen; the mask drops the top byte.
u32 UiDriver::pixel(s32 x, s32 y) { return screen().pixel(x, y) & 0xFFFFFF; }
