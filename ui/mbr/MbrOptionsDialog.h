#pragma once
// The MBR options dialog shown after a copy whose source is not an image: which
// fix-up steps run on the target (partition type and size, CHS values, disk signature
// and boot configuration, boot-sector offset and geometry, LBA patch, volume id) and
// which CHS geometry the target's partition table gets. OK hands the edited record to
// the result listener's execute; Cancel, Escape or the close box end
// it with cancelled. Exactly one of the two is called per opening. Event thread only.
#include "disk/Disk.h"
#include "runtime/gui/CheckButton.h"
#include "runtime/gui/Container.h"
#include "runtime/gui/Frame.h"
#include "runtime/gui/InputFld.h"
#include "runtime/gui/TextButton.h"
#include "ui/dialogs/ControllerInterfaces.h"

// Fills the CHS entries Large, LBA and User from entry Normal (the drive's own).
void computeChsGeometry(MbrHelperOptions* record);

class MbrOptionsDialogListener;

// The dialog's content: the geometry choice with its three fields and the eight steps.
class MbrOptionsPanel : public EventListener {
public:
    static constexpr u32 kSteps = 8;
    static constexpr u32 kBackground = 0xFFFFE1;
    static constexpr u32 kDisabledText = 0xC0C0C0;

    struct Args {
        MbrHelperOptions initial, available;
        Ref<Disk> sourceDisk;
        u32 sourcePartition = 0;
        Ref<Disk> targetDisk;
        s32 targetPartition = -1;
        u32 recommendedType = 0;
        u64 recommendedSize = 0;
    };
    static Ref<MbrOptionsPanel> create(const Args& args, MbrOptionsDialogListener* owner);

    void onEvent(const Ref<Event>& e) override;
    // The record OK hands on (the fields parsed into CHS entry 3).
    MbrHelperOptions result() const;

    const Ref<Container>& component() const noexcept { return box_; }
    Ref<TextCheckButton> step(u32 i) const { return i < kSteps ? steps_[i] : nullptr; }
    Ref<TextRadioButton> geometry(u32 i) const { return i < 4 ? geometry_[i] : nullptr; }
    Ref<InputFld> field(u32 i) const { return i < 3 ? fields_[i] : nullptr; }
    Ref<Label> infoLine(u32 step) const { return step < 2 ? info_[step] : nullptr; }
    const Ref<TextButton>& okButton() const noexcept { return ok_; }
    const Ref<TextButton>& cancelButton() const noexcept { return cancel_; }

private:
    MbrOptionsPanel() = default;
    void build(MbrOptionsDialogListener* owner);
    Ref<String> typeLine(const Ref<Partition>& p) const;
    Ref<String> sizeLine(const Ref<Partition>& p) const;
    void showEntry(u32 index);
    Ref<Partition> targetPartition() const;

    Args args_;
    bool built_ = false;
    Ref<Container> box_;
    Ref<TextCheckButton> steps_[kSteps];
    Ref<RadioGroup> group_;
    Ref<TextRadioButton> geometry_[4];
    Ref<InputFld> fields_[3];
    Ref<Label> info_[2];
    Ref<TextButton> ok_, cancel_;
    MbrOptionsDialogListener* owner_ = nullptr;
};

// Holds the panel shown now and the result listener; ends each opening once.
class MbrOptionsDialogListener : public EventListener {
public:
    explicit MbrOptionsDialogListener(Ref<MbrOptionsResultListener> result) : result_(std::move(result)) {}
    void onEvent(const Ref<Event>& e) override;
    void setPanel(Ref<MbrOptionsPanel> panel);
    void setResultListener(Ref<MbrOptionsResultListener> result) { result_ = std::move(result); }
    const Ref<MbrOptionsPanel>& panel() const noexcept { return panel_; }
    // Ends the current opening: OK (true) or cancel; later calls do nothing.
    void finish(bool ok);

private:
    Ref<MbrOptionsPanel> panel_;
    Ref<MbrOptionsResultListener> result_;
    bool open_ = false;
};

void showMbrOptionsDialog(const Ref<Frame>& parent, MbrHelperOptions initial, MbrHelperOptions available,
                          Ref<MbrOptionsResultListener> listener, Ref<Disk> sourceDisk, u32 sourcePartition,
                          Ref<Disk> targetDisk, s32 targetPartition, u32 recommendedType, u64 recommendedSize);
// The dialog window (null before the first opening) and its listener.
Ref<Dialog> mbrOptionsWindow();
Ref<MbrOptionsDialogListener> mbrOptionsListener();
// Releases the window and the listener (end of the program, tests).
void clearMbrOptionsDialog();
