#pragma once
// Step 3 of the wizard: every copy option under its number 0 to 29. The page shows
// verify (2), whole disk (3), clearing the media-direct sector (27), the used-blocks
// mode (26, a picture button inside a check box), the two sector windows (16 and 24
// with their first and last fields) and the write-error limit (28 and its field, 29);
// the advanced options dialog holds 0, 1 and 4 to 23 but for 16. The page keeps no
// value of its own: each option is the state of its widget, so what the user sees is
// what the copy gets.
#include <array>

#include "runtime/gui/CheckButton.h"
#include "runtime/gui/InputFld.h"
#include "runtime/gui/TextButton.h"
#include "ui/options/AdvancedOptionsDialog.h"
#include "ui/widgets/ImageCheckButton.h"
#include "ui/widgets/WrapCheckButton.h"

class OptionsPage : public EventListener {
public:
    // Text and box colours of the number fields while enabled and while disabled.
    static constexpr u32 kFieldText = 0x000000, kFieldBox = 0xFFFFFF;
    static constexpr u32 kFieldDisabledText = 0x06274E, kFieldDisabledBox = 0x5080B0;
    static constexpr u32 kText = 0xFFFFFF, kDisabledText = 0x90A8C8;
    static constexpr u32 kOptionBackground = 0xFFFFE1;
    // Enough digits for any 64-bit sector number, so every window reads back as written.
    static constexpr u32 kWindowDigits = 20;
    // Check-box texts wider than this wrap onto further lines.
    static constexpr u32 kWrapWidth = 190;
    // The source and target columns wrap earlier: beside the general column at its
    // widest, the three columns still fit the page.
    static constexpr u32 kSideWrapWidth = 150;

    // hosted: the advanced dialog places the hosted options.
    static Ref<OptionsPage> create(bool hosted);

    Ref<Comp> rootComponent() const { return root_; }

    // Kinds 1 disk, 2 partition, 3 image: an image on either side disables the
    // used-blocks controls, an image source the source window, an image target the
    // target window. The third argument is not read.
    void onKindsChanged(u32 sourceKind, u32 targetKind, bool ignored);
    void setOption(u32 id, u32 value);
    u32 getOption(u32 id) const;
    bool isOptionEnabled(u32 id) const;
    void setOptionEnabled(u32 id, bool enabled);
    // The windows' fields as decimal sector numbers; a field that does not parse
    // leaves its out-parameter as it was.
    void setSourceWindow(u64 first, u64 last);
    void getSourceWindow(u64* first, u64* last) const;
    void setTargetWindow(u64 first, u64 last);
    void getTargetWindow(u64* first, u64* last) const;

    // Check-button events make the fields follow their boxes and the picture follow
    // the used-blocks box; the advanced button opens the dialog.
    void onEvent(const Ref<Event>& e) override;

    // Widgets, for the page set and the tests.
    const Ref<AdvancedOptionsDialog>& advanced() const noexcept { return advanced_; }
    const Ref<TextButton>& advancedButton() const noexcept { return advancedButton_; }
    // The page's check box of id 2, 3, 16, 24, 27 or 28 (null otherwise).
    Ref<WrapCheckButton> box(u32 id) const;
    const Ref<ImageCheckButton>& usedBlocksButton() const noexcept { return usedBlocksButton_; }
    const Ref<CheckButton>& usedBlocksBox() const noexcept { return usedBlocksBox_; }
    const Ref<InputFld>& sourceFirst() const noexcept { return windowFields_[0]; }
    const Ref<InputFld>& sourceLast() const noexcept { return windowFields_[1]; }
    const Ref<InputFld>& targetFirst() const noexcept { return windowFields_[2]; }
    const Ref<InputFld>& targetLast() const noexcept { return windowFields_[3]; }
    const Ref<InputFld>& limitField() const noexcept { return limitField_; }

private:
    OptionsPage() = default;
    void buildUi(bool hosted);
    Ref<Comp> buildGeneralColumn();
    Ref<Comp> buildSourceColumn();
    Ref<Comp> buildTargetColumn();
    Ref<WrapCheckButton> pageBox(u32 text, bool checked, bool enabled, u32 wrapWidth = kWrapWidth);
    Ref<InputFld> numberField(s32 width, u32 maxChars);
    Ref<Comp> windowRow(u32 caption, const Ref<InputFld>& field);
    void enableField(const Ref<InputFld>& field, bool enabled);
    static void enableBox(const Ref<WrapCheckButton>& box, bool enabled);
    void followBoxes();
    static void writeNumber(const Ref<InputFld>& field, u64 value);
    static bool readNumber(const Ref<InputFld>& field, u64* value);

    Ref<AdvancedOptionsDialog> advanced_;
    Ref<WrapCheckButton> verifyBox_, wholeDiskBox_, removeMediaBox_, sourceWindowBox_, targetWindowBox_, limitBox_;
    Ref<ImageCheckButton> usedBlocksButton_;
    Ref<CheckButton> usedBlocksBox_;
    std::array<Ref<InputFld>, 4> windowFields_;
    Ref<InputFld> limitField_;
    Ref<TextButton> advancedButton_;
    Ref<Comp> root_;
    Ref<EventListener> events_;
};
