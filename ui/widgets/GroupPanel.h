#pragma once
// A titled box with a two-column table of labels and values, showing details of the
// item chosen on a page or in a dialog. Table row 0 stays empty; row i of the panel is
// table row i + 1.
#include "runtime/gui/Container.h"
#include "runtime/gui/Label.h"

class GroupPanel : public virtual Object {
public:
    // Colours are 0xRRGGBB; a gap of 0 leaves the table's gaps at the toolkit's default.
    static Ref<GroupPanel> create(Ref<String> title, u32 rows, u32 minWidth, u32 borderColor, u32 background,
                                  u32 textColor, u32 valueColor, u32 inset, u32 gap);

    // The label option (1 right-aligns) of row's label, row's value or the title.
    // A row not below the number of rows is ignored by every row operation.
    void setLabelOption(u32 row, u32 value);
    void setValueOption(u32 row, u32 value);
    void setTitleOption(u32 value);
    void setTitle(Ref<String> title);
    void setLabel(u32 row, Ref<String> text);
    void setValue(u32 row, Ref<String> text);
    // Row's value text; null past the last row.
    Ref<String> value(u32 row) const;

    // The box to place in a layout.
    const Ref<Container>& component() const noexcept { return container_; }
    const Ref<Table>& table() const noexcept { return table_; }
    u32 rows() const noexcept { return static_cast<u32>(labels_.size()); }

private:
    GroupPanel() = default;
    Ref<Label> titleLabel_;
    std::vector<Ref<Label>> labels_, values_;
    Ref<Container> container_;
    Ref<Table> table_;
};
