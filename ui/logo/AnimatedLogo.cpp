/*
 * Steps a list of pictures through an image field on timer ticks and opens the About dialog on a
 * mouse press. createLogo builds the component, keeps its animator in a function-local static and
 * also registers it with DialogSlots. openAboutFromLogo takes the parent frame from that static,
 * and clearLogo stops the animator before emptying it.
 */
#include "ui/logo/AnimatedLogo.h"

#include "app/Resources.h"
#include "runtime/gui/Layout.h"
#include "ui/dialogs/DialogSlots.h"
#include "ui/logo/AboutDialog.h"
#include "ui/widgets/WeakListener.h"

namespace {
// The program's one logo.
Ref<LogoAnimator>& theLogo() {
    static Ref<LogoAnimator> logo;
    return logo;
}
}  // namespace

Ref<LogoAnimator> LogoAnimator::create(Ref<Frame> frame, Ref<ImageList> frames, Ref<ImageField> animated) {
    Ref<LogoAnimator> a(new LogoAnimator());
    a->frame_ = std::move(frame);
    a->frames_ = frames ? std::move(frames) : ImageList::create();
    a->animated_ = std::move(animated);
    // The animator holds the timer, so a strong reference from the timer back to it would form a
    // cycle.
    a->timer_ = WinTimer::create(kTickMs, WeakListener<LogoAnimator>::create(a.get()));
    a->show(0);
    return a;
}

void LogoAnimator::setRunning(bool running) {
    if (running) {
        timer_->start();
        return;
    }
    timer_->stop();
    show(0);
}

void LogoAnimator::onEvent(const Ref<Event>& e) {
    if (TimerEv::cast(e)) {
        tick();
    } else if (Ref<MouseEv> m = MouseEv::cast(e); m && m->type() == MouseEv::Press) {
        // A press only: hovering or releasing over the logo opens nothing.
        openAboutFromLogo();
    }
}

void LogoAnimator::tick() {
    if (pause_ != 0) {
        --pause_;
        return;
    }
    // With 5 frames, index 4 steps to 5, wraps to 0 and shows frame 0. The next 100 ticks only
    // count down, about 10 seconds, and the tick after them shows frame 1.
    if (++index_ >= frames_->size()) {
        index_ = 0;
        pause_ = kPause;
    }
    show(index_);
}

void LogoAnimator::show(u32 index) { animated_->setImage(frames_->get(index)); }

int LogoAnimator::shownFrame() const {
    for (size_t i = 0; i < frames_->size(); ++i)
        if (frames_->at(i) && frames_->at(i) == animated_->image()) return static_cast<int>(i);
    // Null entries never match, so a field without a picture ends here too.
    return -1;
}

Ref<Comp> createLogo(const Ref<Frame>& frame) {
    const ResourceSet& r = Resources::get();
    Ref<Comp> box = Comp::create();
    box->setLayout(HLayout::create(0));
    box->setInsets(0);
    Ref<ImageField> fixed = ImageField::create(r.logo);
    Ref<ImageField> animated = ImageField::create();
    box->add(fixed);
    box->add(animated);
    Ref<LogoAnimator> animator = LogoAnimator::create(frame, r.logoFrames, animated);
    box->addListener(animator);
    theLogo() = animator;
    DialogSlots::setLogo(animator);
    return box;
}

Ref<LogoAnimator> logoAnimator() { return theLogo(); }

void openAboutFromLogo() {
    Ref<LogoAnimator> logo = theLogo();
    if (!logo) return;
    if (Ref<StdDialog> open = DialogSlots::dialog(DialogId::About); open && open->isShown()) return;
    showAbout(logo->frame());
}

void clearLogo() {
    if (Ref<LogoAnimator> logo = theLogo()) logo->setRunning(false);
    theLogo() = nullptr;
}
