/*
 * Shows the identity strings of one drive in a fixed group of rows. create sets the labels once,
 * and show replaces only the values, so the row numbers in the two methods must agree.
 */
#include "ui/selection/DriveInfoPanel.h"

#include "app/Resources.h"
#include "ui/selection/SelectionLook.h"

namespace {

const char* const kNone = "N/A";

// A device that lacks an identity string answers null or an empty text.
bool isNone(const Ref<String>& s) { return !s || s->empty() || s->equals(kNone); }

// Turns null, an empty text and "N/A" itself into the same "N/A", so a row never looks blank for a
// drive that is present.
Ref<String> orNone(const Ref<String>& s) { return isNone(s) ? str(kNone) : s; }

Ref<String> label(TextId id, const char* tail) { return str(std::string(sv(uiText(id))) + tail); }

}  // namespace

Ref<DriveInfoPanel> DriveInfoPanel::create() {
    Ref<DriveInfoPanel> p(new DriveInfoPanel());
    p->panel_ = GroupPanel::create(uiText(TXT_DRIVE_INFO_TITLE), kRows, kMinWidth, SelectionLook::kPanelBorder,
                                   SelectionLook::kPanelBackground, SelectionLook::kText, SelectionLook::kText, 6, 0);
    p->panel_->setLabel(0, label(TXT_DRIVE_CONTROLLER, ":"));
    p->panel_->setLabel(1, str(std::string(sv(uiText(TXT_DRIVE_CHANNEL))) + "/" + std::string(sv(uiText(TXT_DRIVE_DEVICE))) + ":"));
    p->panel_->setLabel(2, label(TXT_DRIVE_UNIT, ":"));
    p->panel_->setLabel(3, label(TXT_DRIVE_MODEL, ":"));
    p->panel_->setLabel(4, label(TXT_DRIVE_SERIAL, ":"));
    p->panel_->setLabel(5, label(TXT_DRIVE_VENDOR, ":"));
    p->panel_->setLabel(6, label(TXT_DRIVE_FIRMWARE, ":"));
    return p;
}

// Leaves out a missing half instead of writing "N/A" beside the other. "Primary" and "Master" give
// "Primary Master", "Primary" and null give "Primary", and two missing texts give a single "N/A".
Ref<String> DriveInfoPanel::channelAndDevice(const Ref<String>& channel, const Ref<String>& device) {
    if (isNone(channel) && isNone(device)) return str(kNone);
    if (isNone(device)) return channel;
    if (isNone(channel)) return device;
    return str(std::string(sv(channel)) + " " + std::string(sv(device)));
}

void DriveInfoPanel::show(const Ref<Disk>& drive) {
    if (!drive) {
        // Blank rows mean that no drive is chosen, unlike "N/A" for a drive that lacks the text.
        for (u32 i = 0; i < kRows; ++i) panel_->setValue(i, str(""));
        return;
    }
    Disk& d = *drive;
    panel_->setValue(0, orNone(d.controllerText()));
    panel_->setValue(1, channelAndDevice(d.channelText(), d.deviceText()));
    panel_->setValue(2, orNone(d.unitText()));
    panel_->setValue(3, orNone(d.displayName()));
    panel_->setValue(4, orNone(d.serial()));
    panel_->setValue(5, orNone(d.vendor()));
    panel_->setValue(6, orNone(d.revision()));
}
