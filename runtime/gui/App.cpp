/*
 * Runs the window system of the process on one event thread: it gathers input and posted work,
 * delivers them to frames and components, fires timers, lays out, and repaints the dirty area.
 * getApp() creates the single App and returns once the display has opened; run() then repeats
 * cycle() until running_ is cleared. Other threads hand work over through queues under qmutex_ and
 * wake the display. Windows, timers and painting are worked on under the recursive mutex_. qmutex_
 * may be taken while mutex_ is held, as handleInput() does through quit(), so the reverse order
 * must be avoided.
 */
#include "runtime/gui/App.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/core/Clock.h"
#include "runtime/gui/Keyboard.h"
#include "runtime/io/File.h"
#include "runtime/io/RuntimeConfig.h"

namespace {
// Guards the three variables below. The two Refs live on the heap and are not destroyed at exit,
// so the exit handler can still read them.
std::mutex gMutex;
Ref<App>* gApp = new Ref<App>;              // the process's application (kept to the end)
Ref<Display>* gOverride = new Ref<Display>;  // display for the next application (tests)
bool gAtExitSet = false;

constexpr u32 kEventThreadStack = 0x100000;
constexpr u64 kIdleWaitMs = 100;
constexpr u64 kVirtualPollMs = 2;

Ref<App> currentApp() {
    std::lock_guard<std::mutex> g(gMutex);
    return *gApp;
}

// Returning from main runs the exit handlers: keep the process on the event loop
// until the program ends it.
void waitForEventLoop() {
    Ref<App> app = currentApp();
    // A program that exits from the event thread must not wait here, since the loop it would wait
    // for is its own caller.
    if (app && !app->isEventThread()) app->waitForEnd();
}

Ref<Display> configuredDisplay(std::string* error) {
    std::string name = RuntimeConfig::current()->display();
    // The cast matters because tolower is undefined for negative values, which a plain char above
    // 0x7F may have.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "headless") return HeadlessDisplay::create();
    if (name.empty() || name == "sdl" || name == "x11" || name == "wayland") {
        // An empty name and "sdl" both leave the choice of driver open by passing an empty string;
        // "x11" and "wayland" are passed on by name.
        Ref<Display> d = createSdlDisplay(name == "sdl" ? "" : name);
        if (!d) *error = "this runtime was built without the SDL display";
        return d;
    }
    *error = "unknown display \"" + name + "\" in the runtime configuration";
    return nullptr;
}

[[noreturn]] void noDisplay(const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "No display (%s): start it on an X11 or Wayland desktop, or headless "
                 "(display = headless in the runtime configuration, QUENDA_DISPLAY=headless).\n",
                 why.c_str());
    std::fflush(stderr);
    // getApp() calls this with gMutex held. A normal exit could run waitForEventLoop, which locks
    // gMutex again, so the handlers are skipped; _Exit need not flush streams either, hence the
    // explicit flushes.
    std::_Exit(1);
}
}  // namespace

Ref<App> App::getApp() {
    // Held through the whole start-up, so concurrent first callers get the same App. Opening the
    // display must not call getApp() itself: the event thread would wait for this lock while its
    // holder waits for the opening.
    std::unique_lock<std::mutex> g(gMutex);
    if (*gApp) return *gApp;
    Ref<App> app(new App);
    std::string error;
    app->display_ = *gOverride ? *gOverride : configuredDisplay(&error);
    // An override serves one application only; the next one reads the configuration again unless
    // useDisplay is called anew.
    gOverride->reset();
    if (!app->display_) noDisplay(error);
    App* raw = app.get();
    // Set before the thread starts, because run() reads it and clears it when the display fails to
    // open.
    app->running_ = true;
    // The job captures a plain pointer, since a Ref would close a cycle from App to Thd to Exec
    // and back to App.
    app->thread_ = Thd::create("WinEvents", 8, kEventThreadStack, FnExec::create([raw] { raw->run(); }));
    if (!app->thread_ || !app->thread_->start()) noDisplay("the event thread could not be started");
    {
        std::unique_lock<std::mutex> q(app->qmutex_);
        // Either flag ends the wait. run() sets both, and the error text, under qmutex_, so
        // openError_ is complete when it is read.
        app->qcv_.wait(q, [&] { return app->opened_ || app->openFailed_; });
        if (app->openFailed_) {
            q.unlock();
            app->thread_->join();
            noDisplay(app->openError_);
        }
    }
    // Registered once per process, even if the application is shut down and created again; the
    // handler looks up whichever one is current.
    if (!gAtExitSet) {
        gAtExitSet = true;
        std::atexit(waitForEventLoop);
    }
    *gApp = app;
    return app;
}

void App::useDisplay(Ref<Display> d) {
    std::lock_guard<std::mutex> g(gMutex);
    *gOverride = std::move(d);
}

void App::shutdown() {
    Ref<App> app = currentApp();
    if (!app) return;
    // The loop is stopped and joined before anything is disposed, so no cycle is working on the
    // windows meanwhile.
    app->quit();
    app->waitForEnd();
    {
        std::lock_guard<std::recursive_mutex> g(app->mutex_);
        app->disposeAll();
    }
    app->thread_.reset();
    std::lock_guard<std::mutex> g(gMutex);
    gApp->reset();
}

App::~App() = default;

bool App::isEventThread() const { return std::this_thread::get_id() == eventThreadId_; }

void App::post(const Ref<Event>& e, const Ref<Frame>& target) {
    {
        std::lock_guard<std::mutex> q(qmutex_);
        queue_.push_back({e, target, nullptr});
    }
    // Woken after the entry is queued and the lock released, so the loop finds the work when it
    // leaves waitInput.
    display_->wake();
}

void App::invokeLater(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> q(qmutex_);
        queue_.push_back({nullptr, nullptr, std::move(fn)});
    }
    display_->wake();
}

void App::quit() {
    {
        std::lock_guard<std::mutex> q(qmutex_);
        running_ = false;
    }
    display_->wake();
}

void App::waitForEnd() {
    if (isEventThread() || !thread_) return;
    thread_->join();
}

void App::injectInput(const InputEvent& e) {
    {
        std::lock_guard<std::mutex> q(qmutex_);
        input_.push_back(e);
    }
    display_->wake();
}

void App::waitIdle() {
    // The event thread would be waiting for a cycle that only it can run.
    if (isEventThread()) return;
    std::unique_lock<std::mutex> q(qmutex_);
    // Each caller draws a number. With syncDone_ at 4, two callers get 5 and 6, and a cycle that
    // finds nothing to do after seeing 6 releases both.
    const u64 target = ++syncRequested_;
    q.unlock();
    display_->wake();
    q.lock();
    // The second condition lets callers go when the loop ends without reaching their number.
    qcv_.wait(q, [&] { return syncDone_ >= target || !running_; });
}

Framebuffer App::screen() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return fb_;
}

Ref<Frame> App::activeFrame() const {
    // The end of windows_ is the top of the stack, so the search runs backwards and stops at the
    // topmost frame that can be seen.
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
        if ((*it)->isShown() && (*it)->isVisible()) return *it;
    return nullptr;
}

namespace {
// The display and its input are up: say so where programs look for the input
// service's start (its start-up log), as the platform's input service does.
void announceInputService() {
    constexpr std::string_view kInputServiceLog = "/logs/svc.keymouse.init.log";
    constexpr std::string_view kLine = "keyboard and mouse ready\n";
    // File::open may answer null, in which case the line is simply left out; the event loop does
    // not depend on it.
    if (const Ref<File> f = File::open(kInputServiceLog, File::kWrite | File::kCreate | File::kTruncate)) {
        (void)f->write(kLine.data(), static_cast<u32>(kLine.size()));
    }
}
}  // namespace

void App::run() {
    // Stored before opened_ is published under qmutex_, so callers that went through getApp() see
    // the right thread in isEventThread().
    eventThreadId_ = std::this_thread::get_id();
    std::string error;
    const bool ok = display_->open(kScreenW, kScreenH, &error);
    {
        std::lock_guard<std::mutex> q(qmutex_);
        opened_ = ok;
        openFailed_ = !ok;
        openError_ = error;
        if (!ok) running_ = false;
    }
    qcv_.notify_all();
    if (!ok) return;
    announceInputService();
    for (;;) {
        {
            std::lock_guard<std::mutex> q(qmutex_);
            if (!running_) break;
        }
        const bool idle = cycle();
        // While there is work the loop does not sleep; only an idle cycle leads to the wait below.
        if (!idle) continue;
        u64 wait = kIdleWaitMs;
        if (Clock::isVirtual()) {
            // Virtual time does not pass with the wait, so due times cannot set its length; a
            // short poll notices when the clock was moved.
            wait = kVirtualPollMs;
        } else {
            std::lock_guard<std::recursive_mutex> g(mutex_);
            const u64 now = Clock::nowMs();
            // With timers due in 30 and 70 ms the wait is 30; an overdue timer gives 1, and
            // without timers it stays at 100. startTimer() wakes the display so that a newly added
            // timer is counted.
            for (const auto& t : timers_) wait = std::min(wait, t->due_ > now ? t->due_ - now : 1);
        }
        std::deque<InputEvent> in;
        display_->waitInput(wait, in);
        std::lock_guard<std::mutex> q(qmutex_);
        // Kept for the next cycle(), which handles it together with injected input.
        for (auto& i : in) input_.push_back(i);
    }
    display_->close();
    {
        std::lock_guard<std::mutex> q(qmutex_);
        // Also reached through the break, with running_ already false; the notification that
        // follows releases threads still in waitIdle().
        running_ = false;
    }
    qcv_.notify_all();
}

bool App::cycle() {
    std::deque<InputEvent> in;
    std::deque<Posted> posted;
    u64 syncTarget;
    {
        std::lock_guard<std::mutex> q(qmutex_);
        // Read before the queues are emptied: work posted before this request is then seen by this
        // cycle, while a later request has to wait for another one.
        syncTarget = syncRequested_;
    }
    display_->waitInput(0, in);
    {
        std::lock_guard<std::mutex> q(qmutex_);
        while (!input_.empty()) {
            // input_ came in before what was just polled and goes in front. Moving from back to
            // front keeps the order: input_ of a, b and a polled c become a, b, c.
            in.push_front(input_.back());
            input_.pop_back();
        }
        // The swap lets handlers run without qmutex_. What they post lands in the fresh queue_ and
        // is delivered in the next cycle, so a handler that keeps posting cannot stall input and
        // painting.
        posted.swap(queue_);
    }
    bool worked = !in.empty() || !posted.empty();
    {
        // Recursive, because handlers run under it and may call methods such as screen() that lock
        // it again.
        std::lock_guard<std::recursive_mutex> g(mutex_);
        for (const auto& i : in) handleInput(i);
        for (const auto& p : posted) deliver(p);
        if (fireTimers()) worked = true;
        if (layoutDirty_ || !dirty_.empty()) {
            paintDirty();
            worked = true;
        }
    }
    std::lock_guard<std::mutex> q(qmutex_);
    // The queues are looked at once more, as handlers or other threads may have added work during
    // this cycle.
    const bool idle = !worked && queue_.empty() && input_.empty();
    if (idle && syncTarget > syncDone_) {
        syncDone_ = syncTarget;
        qcv_.notify_all();
    }
    return idle;
}

Frame* App::frameAt(Point p) const {
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
        if ((*it)->isShown() && (*it)->isVisible() && (*it)->bounds().contains(p)) return it->get();
    return nullptr;
}

void App::handleInput(const InputEvent& in) {
    switch (in.kind) {
        case InputEvent::Quit:
            quit();
            return;
        case InputEvent::KeyDown:
        case InputEvent::KeyUp: {
            modifiers_ = in.modifiers;
            const KeyStroke k = Keyboard::translate(in.usage, in.modifiers);
            // A key without a code or character is dropped, but modifiers_ has been updated by
            // then, so later mouse events carry the right modifiers.
            if (k.code == KeyCode::None && k.ch == 0) return;
            Ref<Frame> f = activeFrame();
            if (!f) return;
            routeKey(*f, KeyEv::create(in.kind == InputEvent::KeyDown ? KeyEv::Pressed : KeyEv::Released, k.code,
                                       k.ch, in.modifiers));
            return;
        }
        default: break;
    }
    const Point p{in.x, in.y};
    const Point move{p.x - lastMouse_.x, p.y - lastMouse_.y};
    lastMouse_ = p;
    Ref<Comp> target;
    u32 kind = MouseEv::Move;
    // While a button is down, events go to the component that was pressed, even when the pointer
    // has left it, so a drag is seen through to its release.
    if (buttonDown_) {
        target = pressed_.lock();
        kind = in.kind == InputEvent::MouseUp ? MouseEv::Release : in.kind == InputEvent::MouseDown ? MouseEv::Press
                                                                                                    : MouseEv::Drag;
    }
    // Reached with no button down, or when the pressed component no longer exists; the component
    // under the pointer is used then, and motion counts as Move instead of Drag.
    if (!target) {
        Frame* f = frameAt(p);
        if (!f) return;
        // From screen to frame coordinates: a pointer at 130, 80 over a frame at 100, 50 becomes
        // 30, 30.
        target = f->componentAt({p.x - f->bounds().x, p.y - f->bounds().y});
        kind = in.kind == InputEvent::MouseDown ? MouseEv::Press : in.kind == InputEvent::MouseUp ? MouseEv::Release
                                                                                                  : MouseEv::Move;
    }
    if (!target) return;
    // Hover stays frozen during a drag, so other components get no Enter or Exit until the button
    // is up.
    if (!buttonDown_) updateHover(target, p);
    if (in.kind == InputEvent::MouseDown) {
        // Button state is settled before the dispatch below, so a handler that causes further work
        // finds it up to date.
        buttonDown_ = true;
        buttonHeld_ = in.button;
        pressed_ = target;
    } else if (in.kind == InputEvent::MouseUp) {
        buttonDown_ = false;
        pressed_.reset();
    }
    const Point origin = target->screenLocation();
    // Drag events report the button recorded at the press instead of the one in the motion event.
    const u32 button = kind == MouseEv::Drag ? buttonHeld_ : in.button;
    target->dispatch(MouseEv::create(kind, p.x - origin.x, p.y - origin.y, move.x, move.y, button, Clock::nowMs(),
                                     modifiers_));
}

void App::updateHover(const Ref<Comp>& now, Point screen) {
    Ref<Comp> before = hover_.lock();
    if (before == now) return;
    // Recorded before either event goes out, so the new state already holds while their handlers
    // run.
    hover_ = now;
    // A component that was hidden or removed while hovered gets no Exit.
    if (before && before->isShowing()) {
        const Point o = before->screenLocation();
        before->dispatch(MouseEv::create(MouseEv::Exit, screen.x - o.x, screen.y - o.y, 0, 0, 0, 0, modifiers_));
    }
    const Point o = now->screenLocation();
    now->dispatch(MouseEv::create(MouseEv::Enter, screen.x - o.x, screen.y - o.y, 0, 0, 0, 0, modifiers_));
}

void App::deliver(const Posted& p) {
    // An entry from invokeLater carries only a function; one from post carries an event and its
    // frame, and without a frame it is dropped.
    if (p.fn) {
        p.fn();
        return;
    }
    if (!p.target) return;
    if (Ref<MouseEv> m = MouseEv::cast(p.event)) routeMouse(*p.target, m);
    else if (Ref<KeyEv> k = KeyEv::cast(p.event)) routeKey(*p.target, k);
    else p.target->dispatch(p.event);
}

void App::routeMouse(Frame& f, const Ref<MouseEv>& e) {
    // Posted mouse events carry frame coordinates, whereas handleInput() starts from screen
    // coordinates.
    Comp* c = f.componentAt(e->pos());
    if (!c) return;
    Point o{0, 0};
    // Sums the offsets up to the frame but not the frame's own, which is a screen position. For a
    // button at 10, 5 in a panel at 20, 30 the sum is 30, 35, so an event at 32, 40 arrives as 2,
    // 5.
    for (Comp* i = c; i && i != &f; i = i->parent()) {
        o.x += i->bounds().x;
        o.y += i->bounds().y;
    }
    c->dispatch(e->translated(-o.x, -o.y));
}

void App::routeKey(Frame& f, const Ref<KeyEv>& e) {
    Ref<Comp> target = f.focusOwner();
    // With no focus owner, or one that now belongs to another frame, the key goes to the frame
    // itself.
    if (!target || target->frame() != &f) target = &f;
    target->dispatch(e);
}

bool App::fireTimers() {
    bool fired = false;
    // Read once, so timers that fall due while listeners run wait for the next cycle.
    const u64 now = Clock::nowMs();
    for (;;) {
        // The earliest due timer first, so ticks of several timers come in time order.
        Ref<WinTimer> next;
        // Searched afresh after every tick, because a listener may start or stop timers and so
        // change timers_.
        for (const auto& t : timers_)
            if (t->running_ && t->due_ <= now && (!next || t->due_ < next->due_)) next = t;
        if (!next) break;
        // Take due 100, period 50 and now 230. Virtual time ticks for 100, 150 and 200 and leaves
        // 250, so no tick is lost after a jump; real time ticks once and leaves 280, skipping what
        // was missed.
        next->due_ = Clock::isVirtual() ? next->due_ + next->period_ : now + next->period_;
        // due_ is moved on before the listeners run, so a listener that restarts the timer keeps
        // its own due time. next holds a reference, so the timer survives being stopped from
        // there.
        next->listeners_->fire(TimerEv::create(next));
        fired = true;
    }
    return fired;
}

void App::registerFrame(Frame* f) {
    // Drop entries of windows that are gone, so the list stays short.
    std::vector<WeakRef<Frame>> live;
    for (const auto& w : allFrames_)
        if (w.lock()) live.push_back(w);
    live.emplace_back(f);
    allFrames_.swap(live);
}

void App::startTimer(WinTimer* t) {
    t->due_ = Clock::nowMs() + t->period_;
    t->running_ = true;
    // Restarting a listed timer only moves its due time; a second entry would outlast stopTimer(),
    // which removes one.
    for (const auto& i : timers_)
        if (i.get() == t) return;
    timers_.push_back(t);
    display_->wake();
}

void App::stopTimer(WinTimer* t) {
    t->running_ = false;
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->get() == t) {
            // The list may hold the last reference, so t is not touched after this.
            timers_.erase(it);
            return;
        }
    }
}

// One rectangle collects all dirty areas, clipped to the screen; a frame lying wholly outside adds
// nothing to paint.
void App::invalidate(const Rect& r) { dirty_ = dirty_.unite(r.intersect({0, 0, kScreenW, kScreenH})); }

void App::paintDirty() {
    if (layoutDirty_) {
        // Components that move or change size ask for their old and new areas to be
        // painted, so the layout pass adds its own dirty areas. Sizes the pass sets
        // itself need no second pass (it works from the top down).
        for (const auto& w : windows_) w->doLayout();
        layoutDirty_ = false;
    }
    const Rect d = dirty_.intersect({0, 0, kScreenW, kScreenH});
    // Cleared before painting, so an invalidate() made from a paint method is kept for the next
    // cycle.
    dirty_ = {};
    if (d.empty()) return;
    Graphics g(fb_);
    // Limits all drawing to the dirty area, so frames can paint themselves whole without touching
    // the rest.
    g.push(0, 0, d);
    g.fillRect(d.x, d.y, d.w, d.h, kDesktopColour);
    // Painted from the bottom up, so the last entry of windows_ covers the others, in line with
    // the backward searches in activeFrame() and frameAt().
    for (const auto& w : windows_) {
        if (!w->isShown() || !w->isVisible()) continue;
        const Rect& b = w->bounds();
        // Moves the origin to the frame's corner and clips to its size, so the frame draws in its
        // own coordinates.
        g.push(b.x, b.y, {0, 0, b.w, b.h});
        w->paint(g);
        g.pop();
    }
    g.pop();
    display_->present(fb_, d);
}

void App::showFrame(Frame* f) {
    bool present = false;
    for (const auto& w : windows_) present = present || w.get() == f;
    // A new frame goes on top; one already listed keeps its place, and raiseFrame() is what moves
    // it.
    if (!present) windows_.push_back(f);
    f->setShown(true);
    f->doLayout();
    invalidate(f->bounds());
    activeChanged();
}

void App::hideFrame(Frame* f) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if (it->get() == f) {
            // Erasing the entry may drop the last other reference, and f is still used below.
            Ref<Frame> keep = *it;
            windows_.erase(it);
            f->setShown(false);
            invalidate(f->bounds());
            activeChanged();
            return;
        }
    }
    // A frame that is not listed still has its shown flag cleared, with nothing to repaint.
    f->setShown(false);
}

void App::raiseFrame(Frame* f) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if (it->get() == f) {
            Ref<Frame> keep = *it;
            windows_.erase(it);
            // The end of the list is the top of the stack; keep carries the frame across the
            // erase.
            windows_.push_back(keep);
            invalidate(f->bounds());
            activeChanged();
            return;
        }
    }
}

void App::activeChanged() {
    Ref<Frame> now = activeFrame();
    Ref<Frame> before = lastActive_.lock();
    if (now == before) return;
    // Stored before anyone is told, so a handler that shows or hides a window and comes back here
    // compares against the new state instead of reporting this change twice.
    lastActive_ = now;
    auto tell = [](const Ref<Frame>& f, bool active) {
        if (!f) return;
        f->dispatch(ActiveEv::create(active));
        Ref<Comp> owner = f->focusOwner();
        // The frame may be its own focus owner, and then it must not get the event a second time.
        if (owner && owner.get() != f.get()) owner->dispatch(ActiveEv::create(active));
        f->repaint();
    };
    // The old frame hears of its loss before the new one is told, so listeners do not see two
    // active frames at once.
    tell(before, false);
    tell(now, true);
}

void App::disposeAll() {
    for (const auto& t : timers_) {
        t->running_ = false;
        // Listeners are dropped as well as the timer, since code outside may still hold the timer
        // and the listeners may hold on to windows.
        t->listeners_->clear();
    }
    timers_.clear();
    windows_.clear();
    std::vector<WeakRef<Frame>> all;
    // Taken out of the member first, so a frame registered while others are disposed cannot
    // disturb this loop. The list also covers frames that were never shown or are hidden, which
    // windows_ does not hold.
    all.swap(allFrames_);
    for (const auto& weak : all) {
        if (Ref<Frame> w = weak.lock()) {
            w->setShown(false);
            w->dispose();
        }
    }
}
