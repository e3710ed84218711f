#pragma once
// Boxes that hold other components: Container (a styled box) and Table (a grid).
#include "runtime/gui/Layout.h"

class QRT_API Container : public Comp {
public:
    // style 0: a transparent box whose colour is the text colour of its content;
    // style 1: a box filled with colour, with a one-pixel border in foreground when
    // foreground is given (not 0) and corners rounded by radius.
    static Ref<Container> create(u32 style, u32 colour, u32 foreground = 0, s32 radius = 0);
    u32 style() const noexcept { return style_; }

private:
    Container() = default;
    u32 style_ = 0;
};

// A grid of columns x rows cells; every cell starts empty.
class QRT_API Table : public Comp {
public:
    static Ref<Table> create(u32 columns, u32 rows);
    // Puts comp into cell (column, row); false when the cell does not exist.
    bool set(u32 column, u32 row, const Ref<Comp>& comp);
    Ref<Comp> cell(u32 column, u32 row) const;
    u32 columns() const noexcept { return columns_; }
    u32 rows() const noexcept { return rows_; }
    // Gaps between columns and between rows.
    void setGaps(s32 horizontal, s32 vertical);
    const Ref<TableLayout>& tableLayout() const noexcept { return grid_; }

private:
    Table() = default;
    u32 columns_ = 0, rows_ = 0;
    Ref<TableLayout> grid_;
};
