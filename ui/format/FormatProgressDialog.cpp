/*
 * Follows a format job in a window that is created once and reused. open builds a fresh component
 * for the job, swaps it into the kept dialog and starts its timer. Ticks and button events arrive
 * through ProgressEvents at onTimer, which leaves the job's flags alone until isDone answers true,
 * then fills the results and enables the close button. The static slot ties these together, so the
 * component finds its window there and not in a member.
 */
#include "ui/format/FormatProgressDialog.h"

#include "app/HostMode.h"
#include "app/Resources.h"
#include "app/TextFmt.h"
#include "runtime/gui/Filler.h"
#include "runtime/gui/Label.h"
#include "runtime/gui/Layout.h"
#include "ui/widgets/UiFonts.h"

namespace {

constexpr u32 kPanelColour = 0xFFFFE1;
constexpr u32 kPollMs = 1000;

// The window and its content, kept from the first opening on.
struct Slot {
    Ref<Dialog> dialog;
    Ref<Container> content;
    Ref<FormatProgressDialog> component;
};

Slot& slot() {
    static Slot s;
    return s;
}

// Hands the timer's and the button's events to the component without keeping it alive.
class ProgressEvents : public EventListener {
public:
    // The component owns the timer and the button, and both hold this listener; a strong reference
    // back would close a cycle that keeps all of them alive.
    explicit ProgressEvents(FormatProgressDialog* d) : dialog_(d) {}
    void onEvent(const Ref<Event>& e) override {
        if (Ref<FormatProgressDialog> d = dialog_.lock()) d->onTimer(e);
    }

private:
    WeakRef<FormatProgressDialog> dialog_;
};

Ref<Container> column() {
    Ref<Container> c = Container::create(1, kPanelColour);
    c->setInsets({10, 10, 10, 10});
    c->setLayout(VLayout::create(5));
    return c;
}

}  // namespace

void FormatProgressDialog::build(Ref<FormatJob> job) {
    job_ = std::move(job);
    heading_ = column();
    results_ = column();
    Ref<EventListener> events = makeRef<ProgressEvents>(this);
    timer_ = WinTimer::create(kPollMs, events);
    button_ = TextButton::create(uiText(TXT_FORMAT_CLOSE), UiFonts::normal());
    button_->setEnabled(false);
    button_->listeners()->add(events);
    heading_->add(Label::create(uiText(TXT_FORMAT_PROGRESS_HEADING), UiFonts::bold(), 0));
    setLayout(VLayout::create(5));
    add(heading_);
    add(results_);
    add(Filler::create(200, 1));
    add(button_);
    timer_->start();
}

Ref<FormatProgressDialog> FormatProgressDialog::open(const Ref<Frame>& parent, Ref<FormatJob> job) {
    Slot& s = slot();
    const bool first = !s.dialog;
    if (first) {
        s.dialog = Dialog::create(parent, uiText(TXT_FORMAT_PROGRESS_TITLE), 1);
        s.content = Container::create(1, kPanelColour);
        s.content->setLayout(VLayout::create());
        s.dialog->setContent(s.content);
    } else if (s.component) {
        // A replaced component would otherwise go on polling its old job, and, left in the
        // content, would stand above the new one.
        s.component->timer_->stop();
        s.content->remove(s.component);
    }
    Ref<FormatProgressDialog> d(new FormatProgressDialog());
    d->build(std::move(job));
    s.component = d;
    s.content->add(d);
    // Sized before it is placed, since centring depends on the final size. A window that is
    // already showing keeps its position; a closed one is centred again.
    s.dialog->sizeToPreferred();
    s.content->relayout();
    if (first || !s.dialog->isShown()) {
        // Over the middle of the wizard, wherever the main window stands.
        s.dialog->setLocation(200, 230);
        s.dialog->centreOnParent();
    }
    s.dialog->show();
    return d;
}

Ref<Dialog> FormatProgressDialog::window() { return slot().dialog; }
Ref<FormatProgressDialog> FormatProgressDialog::current() { return slot().component; }

void FormatProgressDialog::clear() {
    Slot& s = slot();
    if (s.component && s.component->timer_) s.component->timer_->stop();
    if (s.dialog) s.dialog->dispose();
    // With the slot empty, the next open counts as the first and creates a new dialog.
    s = Slot{};
}

void FormatProgressDialog::dispose() {
    // Timer is still null if build has not run.
    if (timer_) timer_->stop();
    Comp::dispose();
}

void FormatProgressDialog::onTimer(const Ref<Event>& e) {
    if (!TimerEv::cast(e)) {
        // Only a completed click of the close button ends the window.
        const Ref<ButtonEv> b = ButtonEv::cast(e);
        if (b && b->type() == 2 && slot().dialog) slot().dialog->close();
        return;
    }
    // Results can lag by up to one poll: a job that ends 1.3 s after the opening shows at the 2 s
    // tick.
    if (!job_ || !job_->isDone()) return;
    showResult();
    finished_ = true;
    button_->setEnabled(true);
}

void FormatProgressDialog::addLine(TextId text, bool bold) {
    results_->add(Label::create(uiText(text), bold ? UiFonts::bold() : UiFonts::normal(), 0));
}

// Takes positions in the job, not drive numbers, and copies out the matching entries because
// TextFmt wants plain arrays. With drives {0, 0} and partitions {0, 1}, targets {1} becomes drive
// 0 and partition 1, listed as "#1:2".
void FormatProgressDialog::addList(const std::vector<u32>& targets) {
    std::vector<u32> drives;
    std::vector<s32> partitions;
    for (u32 i : targets) {
        drives.push_back(job_->drives()[i]);
        partitions.push_back(job_->partitions()[i]);
    }
    const u32 n = static_cast<u32>(targets.size());
    const Ref<String> list = isW32Host() ? TextFmt::volumeLetterList(drives.data(), n)
                                         : TextFmt::partitionNumberList(drives.data(), partitions.data(), n);
    results_->add(Label::create(str(std::string(sv(uiText(TXT_FORMAT_LIST_PREFIX))) + list->str()), UiFonts::normal(), 0));
}

void FormatProgressDialog::showResult() {
    // A later tick comes through here again while the timer runs; without clearing, the result
    // would be appended a second time.
    results_->removeAll();
    std::vector<u32> good, bad, all;
    for (u32 i = 0; i < job_->count(); ++i) {
        // A target whose lock failed has ok cleared as well.
        (job_->targetOk(i) && !job_->targetLockFailed(i) ? good : bad).push_back(i);
        all.push_back(i);
    }
    // A single target gets no list, as there is nothing to tell apart. With several, the heading
    // depends on which group is empty, and a mixed result lists the good ones before the failed
    // ones.
    if (job_->count() == 1) {
        if (bad.empty()) {
            addLine(TXT_FORMAT_DONE_ONE, true);
        } else {
            addLine(TXT_FORMAT_FAILED_ONE, true);
            addLine(TXT_FORMAT_SEE_LOG, false);
        }
    } else if (bad.empty()) {
        addLine(TXT_FORMAT_DONE_ALL, true);
        addList(all);
    } else if (good.empty()) {
        addLine(TXT_FORMAT_DONE_NONE, true);
        addList(all);
        addLine(TXT_FORMAT_SEE_LOG, false);
    } else {
        addLine(TXT_FORMAT_DONE_SOME, true);
        addList(good);
        addLine(TXT_FORMAT_FAILED_SOME, true);
        addList(bad);
    }
    // The new lines need more room than the empty column had, so the window is measured again and
    // its content laid out anew.
    if (Ref<Dialog> d = slot().dialog) {
        d->sizeToPreferred();
        d->content()->relayout();
    }
}
