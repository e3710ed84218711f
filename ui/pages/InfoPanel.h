#pragma once
// The box above the wizard's pages that sums up what the user has confirmed: one row
// per step (copy type, source, target, options) with the row of the current step
// highlighted, and four header lines of the product configuration on the right. The
// controller fills, clears and highlights the rows; the panel only places icons and
// texts.
#include "runtime/gui/Container.h"
#include "runtime/gui/ImageField.h"
#include "runtime/gui/Label.h"

class InfoPanel : public virtual Object {
public:
    static constexpr u32 kSteps = 4;
    static constexpr u32 kHighlight = 0xFFFFFF;
    static constexpr u32 kCaption = 0x000000;
    static constexpr u32 kHeaderColour = 0x06274E;

    static Ref<InfoPanel> create();

    int reservedQuery() const { return 0; }
    void stepEntered(int) {}
    // The copy-type text of the pair; a source other than 1 or 2 counts as an image,
    // and so does a target other than 1 or 2 beside a disk or partition source.
    void setKinds(int source, int target);
    void clearKinds();
    // Image, partition (text + " ") and, when diskText is not null, disk.
    void setSourceImage(Ref<String> diskText, Ref<String> partitionText, Ref<String> imageName);
    void setSourcePartition(Ref<String> diskText, Ref<String> partitionText);
    void setSourceDisk(Ref<String> text);
    void clearSource();
    void setSourceImageOnly(Ref<String> text);
    void setTargetImage(Ref<String> diskText, Ref<String> partitionText, Ref<String> imageName);
    void setTargetPartition(Ref<String> diskText, Ref<String> partitionText);
    void setTargetDisk(Ref<String> text);
    void clearTarget();
    void setTargetImageOnly(Ref<String> text);
    void clearOptions();
    void setOptions(Ref<String> text);
    // Step 0 to 3 is shown white, every other caption black (all four for any other step).
    void highlightStep(int step);
    // A null text shows an empty line; a line outside 0 to 3 is ignored.
    void setHeaderLine(int i, Ref<String> text);

    Ref<Comp> component() const { return root_; }
    const Ref<Table>& table() const noexcept { return table_; }
    const Ref<Label>& stepLabel(u32 i) const { return stepLabel_[i]; }
    const Ref<Label>& headerLine(u32 i) const { return headerLine_[i]; }
    const Ref<Label>& typeText() const noexcept { return typeText_; }
    const Ref<Label>& optionsText() const noexcept { return optionsText_; }
    const Ref<ImageField>& optionsIcon() const noexcept { return optionsIcon_; }
    // The value cell (column 1) of a row: 1 copy type, 2 source, 3 target, 4 options.
    Ref<Comp> valueCell(u32 row) const { return table_->cell(1, row); }

private:
    // One icon and text of a value cell.
    struct Item {
        Ref<Image> icon;
        Ref<String> text;
    };
    InfoPanel() = default;
    void buildLayout();
    // Builds a value cell holding one empty icon and text 21.
    Ref<Comp> makeCell(u32 row, Ref<ImageField>* icon, Ref<Label>* text);
    // Replaces the cell's content by the items, in order.
    void fillCell(u32 row, const std::vector<Item>& items);
    void setImageRow(u32 row, Ref<String> diskText, Ref<String> partitionText, Ref<String> imageName);
    void setPartitionRow(u32 row, Ref<String> diskText, Ref<String> partitionText);

    Ref<Container> root_;
    Ref<Table> table_;
    Ref<ImageField> typeIcon_;
    Ref<Label> typeText_;
    Ref<ImageField> sourceIcon_;
    Ref<Label> sourceText_;
    Ref<ImageField> targetIcon_;
    Ref<Label> targetText_;
    Ref<ImageField> optionsIcon_;
    Ref<Label> optionsText_;
    Ref<Label> stepLabel_[kSteps];
    Ref<Label> headerLine_[kSteps];
};
