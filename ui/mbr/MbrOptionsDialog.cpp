/*
 * Lets the user pick which boot record adjustments to run and which CHS geometry to use, and hands
 * the choice to a result listener. One window and one dialog listener live in a static slot and
 * are reused, while each opening builds a new panel from the caller's records. The OK and Cancel
 * buttons, Escape and the close box all lead to finish, which reports at most once per opening.
 * computeChsGeometry stands apart from the window: it derives the other geometry entries of a
 * record from the normal one.
 */
#include "ui/mbr/MbrOptionsDialog.h"

#include <algorithm>
#include <cstdio>

#include "app/Resources.h"
#include "app/TextFmt.h"
#include "disk/Partition.h"
#include "runtime/gui/Filler.h"
#include "runtime/gui/Keyboard.h"
#include "runtime/gui/Layout.h"
#include "runtime/io/StdIO.h"
#include "ui/widgets/InputFilters.h"
#include "ui/widgets/UiFonts.h"
#include "ui/widgets/WeakListener.h"

namespace {

constexpr u32 kWindowFlags = 3;
constexpr Rect kWindowBounds{200, 140, 320, 240};
constexpr Dim kScreen{640, 480};
constexpr u32 kLbaHeads = 255, kLbaSectors = 63, kLbaCylinderDivisor = kLbaHeads * kLbaSectors;

struct MbrDialogSlots {
    Ref<Dialog> window;
    Ref<MbrOptionsDialogListener> listener;
};

MbrDialogSlots& slots() {
    static MbrDialogSlots s;
    return s;
}

Ref<Container> row(s32 gap) {
    Ref<Container> c = Container::create(0, 0);
    c->setLayout(HLayout::create(gap));
    return c;
}

std::string hex(u32 v) {
    char buf[16];
    // Pads to two digits, so 7 gives 07, while a larger value prints in full; the buffer has room
    // for all eight digits of a u32.
    std::snprintf(buf, sizeof buf, "%02X", v);
    return buf;
}

// The step flags of a record by step number 0 to 7 (the dialog's order).
bool* stepFlag(MbrHelperOptions& o, u32 i) {
    // The order must match stepTexts in build and the steps_ array, since all three are indexed by
    // step number. Moving a flag here alone would put one step's state beside another step's text.
    bool* flags[MbrOptionsPanel::kSteps] = {&o.adjustPartitionType, &o.resizePartition, &o.adjustMBRCHS,
                                            &o.changeMBRWinIDAndBCD, &o.adjustBSOffset, &o.adjustBSCHS,
                                            &o.patchLBA, &o.changeTargetVolumeID};
    return flags[i];
}

// A field's decimal value; an empty field gives 0.
u64 fieldValue(const Ref<InputFld>& f) {
    u64 v = 0;
    for (char c : sv(f->text())) {
        // Reading ends at the first character that is not a digit, so 12a gives 12.
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<u64>(c - '0');
    }
    return v;
}

// At its place and size, grown (and moved up or left where the screen ends) when the
// panel needs more room than that, so that the buttons stay reachable.
void placeWindow(const Ref<Dialog>& w) {
    // The bounds are applied once before measuring, because the content area depends on them. Say
    // it comes out as 310 by 210 and the panel wants 310 by 400: the height grows by 190 to 430,
    // and y moves from 140 up to 480 - 430 = 50. The inner max keeps x and y from going negative
    // when the window is larger than the screen.
    w->setBounds(kWindowBounds);
    const Rect inside = w->contentArea();
    const Dim want = w->content() ? w->content()->preferredSize() : Dim{};
    Rect b = kWindowBounds;
    b.w += std::max(0, want.w - inside.w);
    b.h += std::max(0, want.h - inside.h);
    b.x = std::min(b.x, std::max(0, kScreen.w - b.w));
    b.y = std::min(b.y, std::max(0, kScreen.h - b.h));
    w->setBounds(b);
}

}  // namespace

void computeChsGeometry(MbrHelperOptions* record) {
    if (!record) return;
    MbrHelperOptions& r = *record;
    u16 c = r.cylinders[MbrHelperOptions::kChsNormal];
    u8 h = r.heads[MbrHelperOptions::kChsNormal];
    const u8 s = r.sectors[MbrHelperOptions::kChsNormal];
    // Doubling the heads in 8 bits gives more only for 1 to 127 heads.
    while (h >= 1 && h <= 127 && c > 1) {
        // Each round halves the cylinders and doubles the heads: 1024 cylinders with 16 heads
        // become 512/32, 256/64 and 128/128, where 128 heads end the loop. Halving drops the
        // lowest bit, so 1023 cylinders become 511.
        c = static_cast<u16>(c >> 1);
        h = static_cast<u8>(h << 1);
    }
    r.cylinders[MbrHelperOptions::kChsLarge] = c;
    r.heads[MbrHelperOptions::kChsLarge] = h;
    r.sectors[MbrHelperOptions::kChsLarge] = s;
    // Widening the first factor keeps the multiplication unsigned: the largest product, 65535 x
    // 255 x 255 = 4261413375, fits in a u32 but not in a signed 32-bit int. As an example, 1024 x
    // 16 x 63 = 1032192 sectors divided by 255 x 63 = 16065 gives 64 cylinders. A disk smaller
    // than one such cylinder would give 0 and is raised to 1.
    const u32 product = static_cast<u32>(r.cylinders[0]) * r.heads[0] * r.sectors[0];
    u16 lbaCylinders = static_cast<u16>(product / kLbaCylinderDivisor);
    if (lbaCylinders == 0) lbaCylinders = 1;
    for (u32 i : {MbrHelperOptions::kChsLba, MbrHelperOptions::kChsUser}) {
        r.cylinders[i] = lbaCylinders;
        r.heads[i] = static_cast<u8>(kLbaHeads);
        r.sectors[i] = static_cast<u8>(kLbaSectors);
    }
}

Ref<MbrOptionsPanel> MbrOptionsPanel::create(const Args& args, MbrOptionsDialogListener* owner) {
    Ref<MbrOptionsPanel> p(new MbrOptionsPanel());
    p->args_ = args;
    p->build(owner);
    return p;
}

// Gives null for a negative index, a null disk or an index past the last partition. build then
// leaves both info texts empty and the resize step disabled.
Ref<Partition> MbrOptionsPanel::targetPartition() const {
    if (args_.targetPartition < 0 || !args_.targetDisk) return nullptr;
    const u32 index = static_cast<u32>(args_.targetPartition);
    if (index >= args_.targetDisk->partitionCount()) return nullptr;
    return args_.targetDisk->partition(index);
}

Ref<String> MbrOptionsPanel::typeLine(const Ref<Partition>& p) const {
    const u8 current = p->entry().type;
    const u8 recommended = static_cast<u8>(args_.recommendedType);
    std::string line = std::string(sv(uiText(TXT_MBR_CURRENT))) + ": 0x" + hex(current) + " (" +
                       std::string(sv(Partition::typeName(current))) + "), " +
                       std::string(sv(uiText(TXT_MBR_RECOMMENDED))) + ": 0x" + hex(args_.recommendedType) + " (" +
                       std::string(sv(Partition::typeName(recommended))) + ")";
    return str(line);
}

Ref<String> MbrOptionsPanel::sizeLine(const Ref<Partition>& p) const {
    std::string line = std::string(sv(uiText(TXT_MBR_CURRENT))) + ": " +
                       std::string(sv(TextFmt::shortEntry(p->sectorCount(), p->sectorSize()))) + ", " +
                       std::string(sv(uiText(TXT_MBR_RECOMMENDED))) + ": " +
                       std::string(sv(TextFmt::shortEntry(args_.recommendedSize, 512)));
    return str(line);
}

void MbrOptionsPanel::build(MbrOptionsDialogListener* owner) {
    owner_ = owner;
    const Ref<WinFont> normal = UiFonts::normal(), bold = UiFonts::bold();
    box_ = Container::create(1, kBackground);
    box_->setLayout(VLayout::create());
    box_->setInsets(4);

    box_->add(Label::create(uiText(TXT_MBR_HEADING_GEOMETRY), bold));
    group_ = RadioGroup::create();
    Ref<Container> radios = row(10);
    const char* names[4] = {"Normal", "Large", "LBA", "User"};
    for (u32 i = 0; i < 4; ++i) {
        geometry_[i] = TextRadioButton::create(str(names[i]), group_, normal);
        radios->add(geometry_[i]);
    }
    box_->add(radios);
    Ref<Container> chs = row(4);
    const char* labels[3] = {"C", "H", "S"};
    for (u32 i = 0; i < 3; ++i) {
        fields_[i] = InputFld::create(i == 0 ? 50 : 25, i == 0 ? 5 : 3, normal);
        fields_[i]->setFilter(NumberInputFilter::create(10));
        fields_[i]->setColours(InputFld::kText, 0xFFFFFF);
        fields_[i]->setEnabled(false);
        chs->add(Label::create(str(labels[i]), normal));
        chs->add(fields_[i]);
    }
    box_->add(chs);
    // Filled by hand because the LBA button is selected at the end of build, while built_ is still
    // false and onEvent ignores events. The fields must therefore show the same entry that gets
    // selected there.
    showEntry(MbrHelperOptions::kChsLba);

    box_->add(Filler::create(1, 4));
    box_->add(Label::create(uiText(TXT_MBR_HEADING_TABLE), bold));
    const TextId stepTexts[kSteps] = {TXT_MBR_ADJUST_TYPE,  TXT_MBR_RESIZE_PARTITION, TXT_MBR_ADJUST_CHS,
                                      TXT_MBR_DISK_SIGNATURE, TXT_MBR_BOOT_OFFSET,   TXT_MBR_BOOT_CHS,
                                      TXT_MBR_PATCH_LBA,    TXT_MBR_VOLUME_ID};
    for (u32 i = 0; i < kSteps; ++i) {
        // Disabling a step does not clear its check mark: the box keeps the state from initial,
        // and result() reads that state back.
        steps_[i] = TextCheckButton::create(uiText(stepTexts[i]), normal, *stepFlag(args_.initial, i));
        if (!*stepFlag(args_.available, i)) {
            steps_[i]->setEnabled(false);
            steps_[i]->setColour(kDisabledText);
        }
    }
    const Ref<Partition> target = targetPartition();
    for (u32 i = 0; i < 2; ++i) {
        box_->add(steps_[i]);
        // The label is created even for an unavailable step, which then never adds it to the box.
        // The type text below is set whenever there is a target, without asking for availability,
        // so the label must exist.
        info_[i] = Label::create(String::create(), normal);
        if (!*stepFlag(args_.available, i)) continue;
        Ref<Container> line = row(0);
        line->add(Filler::create(16, 1));
        line->add(info_[i]);
        box_->add(line);
    }
    if (target) info_[0]->setText(typeLine(target));
    // Resizing needs a real target as well as its flag, so this overrides the state set in the
    // loop above. With the flag set but a target index of -1, the step ends up disabled.
    if (target && args_.available.resizePartition) {
        info_[1]->setText(sizeLine(target));
        steps_[1]->setEnabled(true);
        steps_[1]->setColour(0x000000);
    } else {
        steps_[1]->setEnabled(false);
        steps_[1]->setColour(kDisabledText);
    }
    box_->add(steps_[2]);
    box_->add(steps_[3]);
    box_->add(Filler::create(1, 4));
    box_->add(Label::create(uiText(TXT_MBR_HEADING_BOOT_SECTOR), bold));
    for (u32 i = 4; i < kSteps; ++i) box_->add(steps_[i]);

    Ref<Container> buttons = row(10);
    ok_ = TextButton::create(uiText(TXT_MBR_OK), normal);
    cancel_ = TextButton::create(uiText(TXT_MBR_CANCEL), normal);
    buttons->add(ok_);
    buttons->add(cancel_);
    buttons->setAlignment(3);
    box_->add(Filler::create(1, 4));
    box_->add(buttons);

    // The panel holds these controls, so they refer back to it through a weak listener; a strong
    // one would keep the panel alive through its own children.
    const Ref<EventListener> self = WeakListener<MbrOptionsPanel>::create(this);
    for (const Ref<TextRadioButton>& g : geometry_) g->addListener(self);
    steps_[2]->addListener(self);
    steps_[3]->addListener(self);
    box_->addListener(self);
    // Without an owner the two buttons get no dialog listener, and Escape in onEvent ends nothing.
    if (owner) {
        Ref<EventListener> dialogListener(owner);
        ok_->addListener(dialogListener);
        cancel_->addListener(dialogListener);
    }

    const bool signature = args_.available.changeMBRWinIDAndBCD;
    StdIO::stdOutPrinter()->print(signature ? "mbrResetDiskSignature enabled" : "mbrResetDiskSignature disabled").eol();
    if (!signature) {
        steps_[3]->setEnabled(false);
        steps_[3]->setColour(kDisabledText);
    }
    geometry_[MbrHelperOptions::kChsLba]->setSelected(true);
    built_ = true;
}

void MbrOptionsPanel::showEntry(u32 index) {
    const MbrHelperOptions& r = args_.initial;
    fields_[0]->setText(str(std::to_string(r.cylinders[index])));
    fields_[1]->setText(str(std::to_string(r.heads[index])));
    fields_[2]->setText(str(std::to_string(r.sectors[index])));
}

void MbrOptionsPanel::onEvent(const Ref<Event>& e) {
    if (!built_) return;
    if (Ref<RadioButtonEv> r = RadioButtonEv::cast(e)) {
        // Only the button that becomes selected updates the fields; an event for one losing its
        // selection is ignored.
        if (!r->selected()) return;
        for (u32 i = 0; i < 4; ++i) {
            if (r->source().get() != static_cast<Object*>(geometry_[i].get())) continue;
            // Choosing User leaves the numbers already in the fields as a starting point: coming
            // from an entry of 1024/16/63, those values become editable. Choosing another geometry
            // overwrites whatever was typed with the stored entry, and going back to User does not
            // restore it.
            const bool user = i == MbrHelperOptions::kChsUser;
            for (const Ref<InputFld>& f : fields_) f->setEnabled(user);
            if (!user) showEntry(i);
        }
        return;
    }
    // The dialog listener sits on the same component and handles Escape as well. If both receive
    // the key, the second call to finish returns at once because open_ is already false.
    if (Ref<KeyEv> k = KeyEv::cast(e); k && k->type() == KeyEv::Pressed && k->code() == KeyCode::Escape) {
        k->consume();
        if (owner_) owner_->finish(false);
    }
}

// Starts from a copy of initial, so the geometry entries other than the user one come back
// unchanged. The user entry takes the three fields whichever geometry is selected; with LBA
// selected it therefore repeats the LBA numbers.
MbrHelperOptions MbrOptionsPanel::result() const {
    MbrHelperOptions r = args_.initial;
    for (u32 i = 0; i < kSteps; ++i) *stepFlag(r, i) = steps_[i]->isChecked();
    r.chsIndex = MbrHelperOptions::kChsNormal;
    for (u32 i = 0; i < 4; ++i)
        if (geometry_[i]->isSelected()) r.chsIndex = i;
    r.cylinders[MbrHelperOptions::kChsUser] = static_cast<u16>(fieldValue(fields_[0]));
    r.heads[MbrHelperOptions::kChsUser] = static_cast<u8>(fieldValue(fields_[1]));
    r.sectors[MbrHelperOptions::kChsUser] = static_cast<u8>(fieldValue(fields_[2]));
    return r;
}

void MbrOptionsDialogListener::setPanel(Ref<MbrOptionsPanel> panel) {
    panel_ = std::move(panel);
    // A panel starts a new round that finish may end once; null leaves nothing to end.
    open_ = panel_ != nullptr;
}

void MbrOptionsDialogListener::finish(bool ok) {
    if (!open_ || !panel_) return;
    // Cleared before the window closes, because a close event raised by that would lead back into
    // finish and report a second time.
    open_ = false;
    // These references keep the listener, the panel and the result listener alive while the
    // content is removed and the callback runs. The callback comes last, after the window is
    // closed and emptied, so it may open the dialog again without this call tearing down the new
    // panel.
    Ref<MbrOptionsDialogListener> self(this);
    Ref<MbrOptionsPanel> panel = panel_;
    Ref<MbrOptionsResultListener> result = result_;
    if (Ref<Dialog> w = slots().window) {
        w->close();
        w->setContent(nullptr);
    }
    if (!result) return;
    if (ok)
        result->execute(panel->result(), false);
    else
        result->cancelled();
}

void MbrOptionsDialogListener::onEvent(const Ref<Event>& e) {
    if (!panel_) return;
    if (Ref<KeyEv> k = KeyEv::cast(e)) {
        if (k->type() == KeyEv::Pressed && k->code() == KeyCode::Escape) {
            k->consume();
            finish(false);
        }
        return;
    }
    if (CloseEv::cast(e)) {
        finish(false);  // the close box; nothing when this opening has already ended
        return;
    }
    Ref<ButtonEv> b = ButtonEv::cast(e);
    if (!b || b->type() != ButtonEv::Clicked) return;
    // Sources are compared by identity with the current panel's buttons, so a click from a panel
    // that has since been replaced does nothing.
    if (b->source().get() == static_cast<Object*>(panel_->okButton().get()))
        finish(true);
    else if (b->source().get() == static_cast<Object*>(panel_->cancelButton().get()))
        finish(false);
}

void showMbrOptionsDialog(const Ref<Frame>& parent, MbrHelperOptions initial, MbrHelperOptions available,
                          Ref<MbrOptionsResultListener> listener, Ref<Disk> sourceDisk, u32 sourcePartition,
                          Ref<Disk> targetDisk, s32 targetPartition, u32 recommendedType, u64 recommendedSize) {
    MbrDialogSlots& s = slots();
    if (!s.window) {
        // The parent matters only when the window is first created; later openings reuse that
        // window and ignore the argument until clearMbrOptionsDialog empties the slot.
        s.window = Dialog::create(parent, uiText(TXT_MBR_TITLE), kWindowFlags);
    } else {
        s.window->setContent(nullptr);
    }
    if (!s.listener) {
        // The result listener is passed on here without a move, because the call below still needs
        // it. That call also gives a reused dialog listener the result listener of this opening.
        s.listener = makeRef<MbrOptionsDialogListener>(listener);
        s.window->addListener(s.listener);
    }
    s.listener->setResultListener(std::move(listener));
    MbrOptionsPanel::Args args;
    args.initial = initial;
    args.available = available;
    args.sourceDisk = std::move(sourceDisk);
    args.sourcePartition = sourcePartition;
    args.targetDisk = std::move(targetDisk);
    args.targetPartition = targetPartition;
    args.recommendedType = recommendedType;
    args.recommendedSize = recommendedSize;
    // The dialog listener must exist by now, as the panel attaches its buttons to it. setPanel
    // then marks the round as open before the window can deliver any event for it.
    Ref<MbrOptionsPanel> panel = MbrOptionsPanel::create(args, s.listener.get());
    s.listener->setPanel(panel);
    s.window->setContent(panel->component());
    panel->component()->addListener(s.listener);
    // Placing measures the panel, so it has to follow setContent. A window that is still showing
    // keeps its present position and size.
    if (!s.window->isShown()) placeWindow(s.window);
    s.window->show();
    // Focus goes to the panel's component, where both Escape handlers listen for keys.
    panel->component()->requestFocus();
}

Ref<Dialog> mbrOptionsWindow() { return slots().window; }

Ref<MbrOptionsDialogListener> mbrOptionsListener() { return slots().listener; }

void clearMbrOptionsDialog() {
    MbrDialogSlots& s = slots();
    if (s.window && s.window->isShown()) s.window->hide();
    // The panel's buttons hold the listener: let go of the panel to end that cycle.
    if (s.listener) s.listener->setPanel(nullptr);
    if (s.window) s.window->setContent(nullptr);
    // Dropping both references makes the next opening create a new window and listener. No result
    // is reported from here, and the old listener, left without a panel, ignores late events.
    s = MbrDialogSlots();
}
