#pragma once
// The partition resize dialog, opened before a used-blocks copy onto larger targets:
// the source's volumes and the free space the targets add on the resize bar, three
// modes (keep the sizes, spread the free space automatically, adjust by hand), the
// selected area's details beside a colour legend. Its first button writes the new
// volume sizes, in sectors and once per target, into the area list and hands it to the
// application (WizardActions::setResize); the second copies without resizing; the
// third only closes. Event thread only.
#include "runtime/gui/CheckButton.h"
#include "runtime/gui/StdDialog.h"
#include "ui/dialogs/ControllerInterfaces.h"
#include "ui/resize/ResizeBar.h"
#include "ui/widgets/GroupPanel.h"

// Shows the selected area of the bar in the group panel.
class ResizeInfoListener : public ResizeBarListener {
public:
    ResizeInfoListener(Ref<GroupPanel> panel, Ref<ResizeBar> bar) : panel_(std::move(panel)), bar_(std::move(bar)) {}
    void onChange() override;

private:
    Ref<GroupPanel> panel_;
    WeakRef<ResizeBar> bar_;
};

class ResizeDialog : public EventListener {
public:
    static constexpr u32 kBarWidth = 400, kBarHeight = 32;
    static constexpr u32 kSectorsPerMbShift = 11;

    static Ref<ResizeDialog> create(const Ref<Frame>& parent, Ref<AreaInfoList> areas, u64 targetSectors,
                                    u32 targetCount);
    void onEvent(const Ref<Event>& e) override;

    const Ref<StdDialog>& dialog() const noexcept { return dialog_; }
    const Ref<ResizeBar>& bar() const noexcept { return bar_; }
    const Ref<GroupPanel>& panel() const noexcept { return panel_; }
    const Ref<Label>& hint() const noexcept { return hint_; }
    Ref<TextRadioButton> mode(u32 i) const { return i < 3 ? modes_[i] : nullptr; }

private:
    ResizeDialog() = default;
    Ref<ResizeAreaList> buildAreas(u64 targetSectors) const;
    void build(const Ref<Frame>& parent, u64 targetSectors);
    void storeResult();
    void onMode(size_t mode);

    Ref<StdDialog> dialog_;
    Ref<ResizeBar> bar_;
    Ref<ResizeInfoListener> info_;
    Ref<GroupPanel> panel_;
    Ref<AreaInfoList> areas_;
    Ref<RadioGroup> group_;
    Ref<TextRadioButton> modes_[3];
    Ref<Label> hint_;
    u32 targetCount_ = 0;
};

// Opens the dialog over parent for the analysed areas of the source, the capacity of
// the smallest target and the number of targets, and returns at once. The open dialog
// stays in one slot until the next call replaces it.
void showResizeDialog(const Ref<Frame>& parent, Ref<AreaInfoList> areas, u64 targetSectors, u32 targetCount);
// The dialog the last call opened (null before the first).
Ref<ResizeDialog> resizeDialog();
// Releases the slot (end of the program, tests).
void clearResizeDialog();
