#pragma once
// Page 4 of the wizard: the running copy as two small tables of values (cells 0 to 7),
// the source and target kind pictures with the run animation between them, a progress
// bar with its percent figure and a status line. It is a passive display: the
// controller pushes every value once a second; the screen's own 100 ms timer only
// steps the run animation.
//
// Cells: 0 sectors done, 1 block size, 2 read errors, 3 write errors, 4 elapsed time,
// 5 remaining time, 6 transfer rate, 7 verify errors.
#include "runtime/gui/Container.h"
#include "runtime/gui/ImageField.h"
#include "runtime/gui/Label.h"
#include "runtime/gui/ProgressBar.h"
#include "runtime/gui/TextCell.h"
#include "runtime/gui/WinTimer.h"

class CopyScreen : public EventListener {
public:
    static constexpr u32 kCells = 8;
    static constexpr u32 kTickMs = 100;
    static constexpr u32 kValueColour = 0x306090;
    static constexpr u32 kTextColour = 0xFFFFFF;

    static Ref<CopyScreen> create();

    // The kind pictures (1 disk, 2 partition, other image); several targets show the
    // pictures of many disks or partitions.
    void setKinds(int source, int target, bool several);
    // A cell outside 0 to 7 is ignored by the three cell operations.
    void setCellText(int cell, Ref<String> text);
    void setCellNumber(int cell, u64 value);
    void clearCell(int cell);
    void setPercent(u32 p);
    void clearPercent();
    void setStatus(Ref<String> text);
    void clearStatus();
    bool isAnimating() const noexcept { return animating_; }
    void setAnimating(bool on) { animating_ = on; }
    bool isRunning() const noexcept { return running_; }
    void start();
    void stop();
    // Empties the cells, the percent, the status and the run picture.
    void resetDisplay();

    void onTimer(const Ref<Event>& e);
    void onEvent(const Ref<Event>& e) override { onTimer(e); }

    Ref<Comp> component() const { return root_; }
    const Ref<TextCell>& cell(u32 i) const { return cells_[i]; }
    const Ref<ImageField>& sourceIcon() const noexcept { return sourceIcon_; }
    const Ref<ImageField>& targetIcon() const noexcept { return targetIcon_; }
    const Ref<ImageField>& runIcon() const noexcept { return runIcon_; }
    const Ref<Label>& statusLabel() const noexcept { return statusLabel_; }
    const Ref<Label>& percentLabel() const noexcept { return percentLabel_; }
    const Ref<ProgressBar>& progressBar() const noexcept { return progressBar_; }
    const Ref<WinTimer>& timer() const noexcept { return timer_; }
    u32 frame() const noexcept { return frame_; }

private:
    CopyScreen() = default;
    void addSourceLabels(const Ref<Table>& table);
    void addSourceCells(const Ref<Table>& table);
    void addTargetLabels(const Ref<Table>& table);
    void addTargetCells(const Ref<Table>& table);
    Ref<Comp> buildTables();
    Ref<Comp> buildProgressRow();
    void buildLayout();
    static bool validCell(int cell) { return cell >= 0 && cell < static_cast<int>(kCells); }

    Ref<Comp> root_;
    Ref<TextCell> cells_[kCells];
    Ref<ImageField> sourceIcon_, targetIcon_, runIcon_;
    u32 frame_ = 0;
    Ref<Label> statusLabel_;
    Ref<ProgressBar> progressBar_;
    Ref<Label> percentLabel_;
    bool running_ = false;
    Ref<WinTimer> timer_;
    bool animating_ = false;
};
