#pragma once
// What the speed-test dialog shows: the measuring notice, the failure notice of a
// one-drive test that read nothing, or the result with the measured rate and its
// projections onto 4, 8 and 16 drives read in parallel.
#include <array>

#include "disk/Disk.h"
#include "runtime/gui/Container.h"
#include "runtime/gui/Label.h"

// Caption and rate in MB/s on one line of the bold font, the value ending width
// pixels from the left.
Ref<Label> speedLabel(const Ref<String>& caption, u32 kbps, u32 width);

// KiB/s shown as whole MB/s, rounded to the nearest.
u32 speedMegabytes(u32 kbps);

class SpeedTestWindow : public EventListener {
public:
    static constexpr u32 kBackground = 0xFFFFE1;
    static constexpr u32 kBarHeight = 8;
    static constexpr u32 kBarFill = 0x008000, kBarLight = 0x01FF01, kBarShade = 0x004000;
    static constexpr u32 kErrorColour = 0x800000;
    static constexpr u32 kMinBarWidth = 200;

    static Ref<SpeedTestWindow> measuring(Ref<Disk> drive, const Ref<String>& title);
    static Ref<SpeedTestWindow> failure(Ref<Disk> drive, const Ref<String>& title);
    static Ref<SpeedTestWindow> result(Ref<Disk> drive, const Ref<String>& title, u32 count, u32 kbps, bool readError);

    const Ref<Container>& component() const noexcept { return box_; }
    // The close button's click, or Escape in the dialog, hides the dialog and empties
    // it. The button reaches the window through a weak reference (the dialog's slot
    // holds the window shown).
    void onEvent(const Ref<Event>& e) override;

    // The width of the full bar (16 drives) for a title.
    static u32 barWidth(const Ref<String>& title);
    // The four rows' rates and bar widths for n drives measured at kbps in all.
    struct Row {
        u32 kbps;
        u32 barWidth;
    };
    static std::array<Row, 4> rows(u32 n, u32 kbps, u32 barWidth);

private:
    SpeedTestWindow() = default;
    static Ref<SpeedTestWindow> make(Ref<Disk> drive);
    void addBold(const Ref<String>& text, u32 colour = 0);
    void addNormal(const Ref<String>& text, u32 colour = 0);
    void addSpacer(s32 w, s32 h);
    void addCloseButton();

    Ref<Container> box_;
    Ref<Disk> drive_;  // held for the window's life, not used
};
