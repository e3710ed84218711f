/*
 * Computes the bounds of a component's children, in a row, a column or a grid, from their
 * preferred sizes and margins. Both kinds measure before they place: BoxLayout::layout calls its
 * own preferredSize to find the spare space, and TableLayout uses measure for sizing and placing
 * alike. The sizes returned include the container's insets, and child positions are offset by
 * them.
 */
#include "runtime/gui/Layout.h"

#include <algorithm>

void Layout::setting(u32 key, u32 value) {
    switch (key) {
        case Gap: gap_ = static_cast<s32>(value); break;
        case MainAlign: mainAlign_ = value; break;
        case Padding: padding_ = static_cast<s32>(value); break;
        default: break;
    }
}

namespace {
// Size of a child with its margins.
Dim outer(const Comp& c) {
    const Dim p = c.preferredSize();
    return {p.w + c.margins().horizontal(), p.h + c.margins().vertical()};
}

// Places a child's extent within [start, start + avail) across an axis.
void crossPlace(u32 align, s32 start, s32 avail, s32 pref, s32* pos, s32* len) {
    // With start 2, avail 40 and pref 30, code 1 gives position 2, code 2 gives 12 and code 3
    // gives 7, each 30 long; other codes stretch the child to 40 from 2. A preferred extent beyond
    // avail is cut to avail.
    switch (align) {
        case 1: *pos = start; *len = std::min(pref, avail); break;
        case 2: *len = std::min(pref, avail); *pos = start + avail - *len; break;
        case 3: *len = std::min(pref, avail); *pos = start + (avail - *len) / 2; break;
        default: *pos = start; *len = avail; break;
    }
}
}  // namespace

Dim BoxLayout::preferredSize(const Comp& c) {
    s32 main = 0, cross = 0, n = 0;
    for (size_t i = 0; i < c.childCount(); ++i) {
        const Ref<Comp> ch = c.child(i);
        if (!ch->isVisible()) continue;
        const Dim d = outer(*ch);
        main += horizontal_ ? d.w : d.h;
        cross = std::max(cross, horizontal_ ? d.h : d.w);
        ++n;
    }
    // n counts visible children, so a hidden one adds no gap.
    if (n > 1) main += gap_ * (n - 1);
    main += 2 * padding_;
    const Insets& in = c.insets();
    return horizontal_ ? Dim{main + in.horizontal(), cross + in.vertical()}
                       : Dim{cross + in.horizontal(), main + in.vertical()};
}

void BoxLayout::layout(Comp& c) {
    const Insets& in = c.insets();
    const s32 availMain = (horizontal_ ? c.size().w - in.horizontal() : c.size().h - in.vertical());
    const s32 availCross = (horizontal_ ? c.size().h - in.vertical() : c.size().w - in.horizontal());
    const Dim pref = preferredSize(c);
    // preferredSize includes the insets, which availMain has already lost, so they come off before
    // the two are compared.
    const s32 used = horizontal_ ? pref.w - in.horizontal() : pref.h - in.vertical();
    s32 pos = padding_;
    // Too little room counts as no spare, and the children then run past the end. Example: with
    // 100 available, padding 5, gap 10 and two children of 20, used is 60; centred, the children
    // start at 5 + 20 = 25 and at 55.
    const s32 spare = std::max(0, availMain - used);
    if (mainAlign_ == 3) pos += spare / 2;
    else if (mainAlign_ == 2 || mainAlign_ == 4) pos += spare;
    for (size_t i = 0; i < c.childCount(); ++i) {
        const Ref<Comp> ch = c.child(i);
        if (!ch->isVisible()) continue;
        const Insets& m = ch->margins();
        const Dim p = ch->preferredSize();
        s32 cpos = 0, clen = 0;
        if (horizontal_) {
            crossPlace(ch->alignment(), m.top, availCross - m.vertical(), p.h, &cpos, &clen);
            ch->setBounds({in.left + pos + m.left, in.top + cpos, p.w, clen});
            pos += p.w + m.horizontal() + gap_;
        } else {
            crossPlace(ch->alignment(), m.left, availCross - m.horizontal(), p.w, &cpos, &clen);
            ch->setBounds({in.left + cpos, in.top + pos + m.top, clen, p.h});
            pos += p.h + m.vertical() + gap_;
        }
    }
}

Ref<HLayout> HLayout::create(s32 gap) {
    Ref<HLayout> l(new HLayout);
    l->setGap(gap);
    return l;
}

Ref<VLayout> VLayout::create(s32 gap) {
    Ref<VLayout> l(new VLayout);
    l->setGap(gap);
    return l;
}

Ref<TableLayout> TableLayout::create(u32 columns, u32 rows) {
    // At least one column, since columns_ is a divisor in measure and layout.
    return Ref<TableLayout>(new TableLayout(std::max(1u, columns), rows));
}

void TableLayout::measure(const Comp& c, std::vector<s32>& colW, std::vector<s32>& rowH) const {
    // Rounds up: 7 children in 3 columns need 3 rows. rows_ acts as a minimum, so rowH has an
    // entry for every child's row.
    const u32 rows = std::max<u32>(rows_, static_cast<u32>((c.childCount() + columns_ - 1) / columns_));
    colW.assign(columns_, 0);
    rowH.assign(rows, 0);
    for (size_t i = 0; i < c.childCount(); ++i) {
        const Ref<Comp> ch = c.child(i);
        // A hidden child adds no size but keeps its cell, because the cell follows from the index.
        if (!ch->isVisible()) continue;
        const Dim d = outer(*ch);
        colW[i % columns_] = std::max(colW[i % columns_], d.w);
        rowH[i / columns_] = std::max(rowH[i / columns_], d.h);
    }
}

Dim TableLayout::preferredSize(const Comp& c) {
    std::vector<s32> colW, rowH;
    measure(c, colW, rowH);
    s32 w = 0, h = 0;
    for (s32 v : colW) w += v;
    for (s32 v : rowH) h += v;
    if (colW.size() > 1) w += gap_ * static_cast<s32>(colW.size() - 1);
    if (rowH.size() > 1) h += vgap_ * static_cast<s32>(rowH.size() - 1);
    return {w + c.insets().horizontal(), h + c.insets().vertical()};
}

void TableLayout::layout(Comp& c) {
    std::vector<s32> colW, rowH;
    measure(c, colW, rowH);
    std::vector<s32> colX(colW.size()), rowY(rowH.size());
    s32 x = c.insets().left, y = c.insets().top;
    // Running sums: widths 30 and 50 with gap 5 put the columns 0 and 35 pixels from the left
    // inset.
    for (size_t i = 0; i < colW.size(); ++i) { colX[i] = x; x += colW[i] + gap_; }
    for (size_t i = 0; i < rowH.size(); ++i) { rowY[i] = y; y += rowH[i] + vgap_; }
    for (size_t i = 0; i < c.childCount(); ++i) {
        const Ref<Comp> ch = c.child(i);
        const size_t col = i % columns_, row = i / columns_;
        const Insets& m = ch->margins();
        const Dim p = ch->preferredSize();
        s32 cx = 0, cw = 0;
        // Alignment 0, which stretches a child in a box, counts as 1 here, so the child keeps its
        // preferred width up to the column's. Its height fills the row less its margins.
        crossPlace(ch->alignment() ? ch->alignment() : 1, m.left, colW[col] - m.horizontal(), p.w, &cx, &cw);
        ch->setBounds({colX[col] + cx, rowY[row] + m.top, cw, rowH[row] - m.vertical()});
    }
}
