/*
 * Builds a styled box and a grid whose cells are plain children stored row by row. Placeholders
 * fill the grid at creation, so a child index computed from column and row finds its cell.
 */
#include "runtime/gui/Container.h"

Ref<Container> Container::create(u32 style, u32 colour, u32 foreground, s32 radius) {
    Ref<Container> c(new Container);
    c->style_ = style;
    if (style & 1) {
        c->setBackground(colour);
        // A foreground of 0 means no border here, so black cannot be chosen as its colour.
        if (foreground) c->setBorder(1, BorderSide::All, foreground);
        c->setForeground(foreground);
    } else {
        c->setForeground(colour);
    }
    c->setRadius(radius);
    return c;
}

Ref<Table> Table::create(u32 columns, u32 rows) {
    Ref<Table> t(new Table);
    t->columns_ = columns ? columns : 1;
    t->rows_ = rows;
    t->grid_ = TableLayout::create(t->columns_, rows);
    t->setLayout(t->grid_);
    for (u32 i = 0; i < t->columns_ * rows; ++i) t->add(Comp::create());
    return t;
}

bool Table::set(u32 column, u32 row, const Ref<Comp>& comp) {
    if (column >= columns_ || row >= rows_ || !comp) return false;
    // With 3 columns, column 1 of row 2 is child 2 * 3 + 1 = 7.
    const size_t index = static_cast<size_t>(row) * columns_ + column;
    remove(child(index));
    insert(index, comp);
    return true;
}

Ref<Comp> Table::cell(u32 column, u32 row) const {
    if (column >= columns_ || row >= rows_) return nullptr;
    return child(static_cast<size_t>(row) * columns_ + column);
}

void Table::setGaps(s32 horizontal, s32 vertical) {
    grid_->setGap(horizontal);
    grid_->setVGap(vertical);
    invalidate();
}
