#pragma once
// The application object of the window toolkit: the screen, its windows, the event
// queue and the event thread.
//
// The event thread dispatches events, fires timers and paints, each while it holds
// the application lock; any other thread takes the lock (lock/unlock, or AppLock) to
// touch widgets. The lock is recursive. A program's main may return once it has built
// its windows: the process then lives on, on the event loop, until quit() or the
// program's end. Tests therefore end the toolkit with shutdown() (UiDriver does), or
// the test program would wait for the event loop when its main returns.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/Thread.h"
#include "runtime/gui/Display.h"
#include "runtime/gui/Frame.h"
#include "runtime/gui/WinTimer.h"

class QRT_API App : public virtual Object {
public:
    static constexpr s32 kScreenW = 640;
    static constexpr s32 kScreenH = 480;
    static constexpr u32 kDesktopColour = 0x202020;

    // The application; created with its event thread and display on first use. When no
    // display can be opened the program says so on standard error and ends (code 1).
    static Ref<App> getApp();
    // Makes the next getApp() use this display instead of the configured one (tests).
    static void useDisplay(Ref<Display> d);
    // Ends the event loop, closes every window and drops the application, so the next
    // getApp() starts afresh. Must not be called with the lock held or on the event
    // thread.
    static void shutdown();

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool isEventThread() const;

    // Queues e for target (see Frame::post); any thread.
    void post(const Ref<Event>& e, const Ref<Frame>& target);
    // Runs fn on the event thread under the lock; any thread.
    void invokeLater(std::function<void()> fn);
    // Queues raw input as if the display had delivered it (the test driver on a real
    // display); any thread.
    void injectInput(const InputEvent& e);
    // Ends the event loop; a program whose main has returned then ends.
    void quit();
    // Waits until the event loop has ended (not on the event thread).
    void waitForEnd();

    // Windows, bottom to top; the active window is the topmost one.
    std::vector<Ref<Frame>> windows() const { return windows_; }
    Ref<Frame> activeFrame() const;
    const Ref<Display>& display() const noexcept { return display_; }

    // Waits until the event thread has handled every queued event and due timer and
    // painted; from any thread except the event thread, without the lock held.
    void waitIdle();
    // A copy of the screen as last painted; call after waitIdle().
    Framebuffer screen();

    // Used by windows and components (under the lock).
    void showFrame(Frame* f);
    void hideFrame(Frame* f);
    void raiseFrame(Frame* f);
    void invalidate(const Rect& screenRect);
    void requestLayout() { layoutDirty_ = true; }
    void registerFrame(Frame* f);
    void startTimer(WinTimer* t);
    void stopTimer(WinTimer* t);

    ~App() override;

private:
    App() = default;
    struct Posted {
        Ref<Event> event;
        Ref<Frame> target;
        std::function<void()> fn;
    };
    void run();
    bool cycle();  // one round of the loop; answers whether it found nothing to do
    void handleInput(const InputEvent& in);
    void deliver(const Posted& p);
    void routeMouse(Frame& f, const Ref<MouseEv>& e);
    void updateHover(const Ref<Comp>& now, Point screen);
    void routeKey(Frame& f, const Ref<KeyEv>& e);
    bool fireTimers();
    void paintDirty();
    void activeChanged();
    void disposeAll();
    Frame* frameAt(Point p) const;

    std::recursive_mutex mutex_;
    Ref<Display> display_;
    Ref<Thd> thread_;
    Framebuffer fb_{kScreenW, kScreenH};
    std::vector<Ref<Frame>> windows_;
    std::vector<WeakRef<Frame>> allFrames_;  // every window made, for shutdown
    WeakRef<Frame> lastActive_;
    std::vector<Ref<WinTimer>> timers_;
    Rect dirty_{0, 0, kScreenW, kScreenH};
    bool layoutDirty_ = true;

    // Mouse state of the event thread.
    WeakRef<Comp> pressed_;
    WeakRef<Comp> hover_;
    bool buttonDown_ = false;
    u32 buttonHeld_ = 0;
    Point lastMouse_{};
    u32 modifiers_ = 0;

    // Queue and loop control (own mutex: posting needs no application lock).
    std::mutex qmutex_;
    std::condition_variable qcv_;
    std::deque<Posted> queue_;
    std::deque<InputEvent> input_;
    bool running_ = false, opened_ = false, openFailed_ = false;
    std::string openError_;
    u64 syncRequested_ = 0, syncDone_ = 0;
    bool lastIdle_ = false;
    std::thread::id eventThreadId_;
    friend struct AppStarter;
};

// Holds the application lock for a scope.
class QRT_API AppLock {
public:
    AppLock() : app_(App::getApp()) { app_->lock(); }
    ~AppLock() { app_->unlock(); }
    AppLock(const AppLock&) = delete;
    AppLock& operator=(const AppLock&) = delete;

private:
    Ref<App> app_;
};
