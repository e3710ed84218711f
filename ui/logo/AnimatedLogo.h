#pragma once
// The animated logo of the main frame: the fixed logo picture beside an animation that
// plays only while the About dialog is open. Pressing the logo opens the About dialog.
//
// One logo per program: createLogo builds it once at start-up and registers its
// animator as the logo run control of the message dialogs, so the About dialog's
// answer stops the animation.
#include "app/Resources.h"
#include "runtime/gui/Frame.h"
#include "runtime/gui/ImageField.h"
#include "runtime/gui/WinTimer.h"
#include "ui/dialogs/ControllerInterfaces.h"

class LogoAnimator : public LogoRunControl, public EventListener {
public:
    static constexpr u32 kTickMs = 100;
    // Ticks that frame 0 is held between two plays.
    static constexpr u32 kPause = 100;

    static Ref<LogoAnimator> create(Ref<Frame> frame, Ref<ImageList> frames, Ref<ImageField> animated);

    // Starts the timer, or stops it and shows frame 0; the frame index and the pause
    // counter keep their values.
    void setRunning(bool running) override;
    // Mouse presses on the logo open the About dialog; timer ticks step the animation.
    void onEvent(const Ref<Event>& e) override;

    const Ref<WinTimer>& timer() const noexcept { return timer_; }
    const Ref<Frame>& frame() const noexcept { return frame_; }
    u32 frameIndex() const noexcept { return index_; }
    // The frame the animated picture shows now (its place in the list; none: -1).
    int shownFrame() const;

private:
    LogoAnimator() = default;
    void tick();
    void show(u32 index);

    Ref<Frame> frame_;
    Ref<ImageList> frames_;
    Ref<ImageField> animated_;
    Ref<WinTimer> timer_;
    u32 index_ = 0;
    u32 pause_ = kPause;
};

// Builds the logo over frame (the main frame) and returns its component.
Ref<Comp> createLogo(const Ref<Frame>& frame);
// The logo's animator; null before createLogo.
Ref<LogoAnimator> logoAnimator();
// Opens the About dialog over the frame given to createLogo (nothing before it, or
// while an About dialog is open).
void openAboutFromLogo();
// Releases the logo (end of the program, tests).
void clearLogo();
