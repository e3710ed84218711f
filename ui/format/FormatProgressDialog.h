#pragma once
// The window that follows a format job: a heading while the job runs, the result once
// it is done, and a close button that is enabled only then. It polls the job once a
// second on the event thread. One toolkit dialog carries it for the whole run; opening
// it for a new job replaces the component inside.
#include "app/TextIds.h"
#include "runtime/gui/Container.h"
#include "runtime/gui/Frame.h"
#include "runtime/gui/TextButton.h"
#include "runtime/gui/WinTimer.h"
#include "ui/format/FormatJob.h"

class FormatProgressDialog : public Comp {
public:
    // Opens (or reuses) the dialog over parent for job.
    static Ref<FormatProgressDialog> open(const Ref<Frame>& parent, Ref<FormatJob> job);
    // The dialog window and its component (null before the first opening).
    static Ref<Dialog> window();
    static Ref<FormatProgressDialog> current();
    // Releases the window (end of the program, tests).
    static void clear();

    // Timer ticks show the result once the job is done; the button closes the window.
    void onTimer(const Ref<Event>& e);

    bool finished() const noexcept { return finished_; }
    const Ref<TextButton>& button() const noexcept { return button_; }
    const Ref<Container>& results() const noexcept { return results_; }
    const Ref<WinTimer>& timer() const noexcept { return timer_; }

    void dispose() override;

private:
    FormatProgressDialog() = default;
    void build(Ref<FormatJob> job);
    void showResult();
    void addLine(TextId text, bool bold);
    void addList(const std::vector<u32>& targets);

    Ref<WinTimer> timer_;
    Ref<Container> heading_;
    Ref<FormatJob> job_;
    bool finished_ = false;
    Ref<TextButton> button_;
    Ref<Container> results_;
};
