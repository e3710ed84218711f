#pragma once
// The selection pages' box with the identity strings of the drive chosen last:
// controller, channel and device, unit, model, serial number, vendor and firmware.
#include "disk/Disk.h"
#include "ui/widgets/GroupPanel.h"

class DriveInfoPanel : public virtual Object {
public:
    static constexpr u32 kRows = 7;
    static constexpr u32 kMinWidth = 200;

    static Ref<DriveInfoPanel> create();
    // Fills the values from drive's identity strings (a missing one shows "N/A"); a
    // null drive empties them.
    void show(const Ref<Disk>& drive);

    // The channel and device row from the two texts ("N/A" for a missing one).
    static Ref<String> channelAndDevice(const Ref<String>& channel, const Ref<String>& device);

    const Ref<GroupPanel>& panel() const noexcept { return panel_; }
    const Ref<Container>& component() const { return panel_->component(); }

private:
    DriveInfoPanel() = default;
    Ref<GroupPanel> panel_;
};
