/*
 * Holds the rows together with a cursor and a selection, and keeps the three in step as rows come
 * and go. A selected row has its flag set and its index once in order_; code that changes one must
 * change the other. Input goes from handleEvent() through moveCursor() or userSelect() to the same
 * select() and deselect() that programs call, but only the user path notifies listeners and
 * scrolls. Rows share one height, which painting, hit testing and scrolling rely on.
 */
#include "runtime/gui/TextList.h"

#include "runtime/gui/Keyboard.h"
#include "runtime/gui/ScrollView.h"
#include "runtime/gui/WidgetInput.h"

Ref<TextList> TextList::create(Ref<WinFont> font) {
    Ref<TextList> l(new TextList);
    l->setFonts(font ? font : WinFont::normal());
    l->setBackground(0xFFFFFF);
    return l;
}

// For changes that can alter the preferred size; changes of selection only repaint.
void TextList::changed() {
    invalidate();
    repaint();
}

void TextList::addRow(Ref<String> text) { insertRow(rows_.size(), std::move(text)); }

void TextList::insertRow(size_t index, Ref<String> text) {
    // An index past the end appends.
    index = std::min(index, rows_.size());
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(index), Row{text ? std::move(text) : String::create()});
    const s32 at = static_cast<s32>(index);
    // Indexes at or after the new row move up by one: inserting at 2 turns cursor 3 into 4 and
    // order {3, 1} into {4, 1}.
    if (cursor_ >= at) ++cursor_;
    for (u32& r : order_)
        if (r >= index) ++r;
    changed();
}

bool TextList::removeRow(size_t index) {
    if (!valid(index)) return false;
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
    const s32 at = static_cast<s32>(index);
    // When the cursor's own row goes, the cursor stays on the row that moves up into its place, or
    // steps back if it was the last; an emptied list gives -1.
    if (cursor_ > at || cursor_ >= static_cast<s32>(rows_.size())) --cursor_;
    // Must come before the shift below, after which the next row carries this index and would be
    // forgotten instead. Removing row 1 turns {3, 1} into {3} and then {2}.
    forget(index);
    for (u32& r : order_)
        if (r > index) --r;
    changed();
    return true;
}

void TextList::removeAll() {
    rows_.clear();
    cursor_ = -1;
    order_.clear();
    changed();
}

Ref<String> TextList::rowText(size_t index) const { return valid(index) ? rows_[index].text : nullptr; }

bool TextList::setRowText(size_t index, Ref<String> text) {
    if (!valid(index)) return false;
    rows_[index].text = text ? std::move(text) : String::create();
    changed();
    return true;
}

void TextList::setRowEnabled(size_t index, bool enabled) {
    if (!valid(index)) return;
    rows_[index].enabled = enabled;
    // Keeps disabled rows out of the selection. The cursor may stay on such a row, which is why
    // the Select key tests for it.
    if (!enabled) deselect(index);
    repaint();
}

bool TextList::isRowEnabled(size_t index) const { return valid(index) && rows_[index].enabled; }

void TextList::setMultiple(bool multiple) {
    if (multiple == multiple_) return;
    multiple_ = multiple;
    if (!multiple_) {
        // Single mode keeps at most the row selected last.
        const s32 keep = selectedRow();
        clearSelection();
        if (keep >= 0) select(static_cast<size_t>(keep));
    }
    repaint();
}

bool TextList::select(size_t index) {
    // Tested before anything is cleared, so a refused call leaves the old selection alone.
    if (!isRowEnabled(index)) return false;
    if (!multiple_) clearSelection();
    // Selecting a row again moves it to the end without a duplicate: {1, 3} becomes {3, 1} for row
    // 1.
    forget(index);
    rows_[index].selected = true;
    order_.push_back(static_cast<u32>(index));
    cursor_ = static_cast<s32>(index);
    repaint();
    return true;
}

void TextList::deselect(size_t index) {
    if (!valid(index) || !rows_[index].selected) return;
    rows_[index].selected = false;
    forget(index);
    repaint();
}

void TextList::clearSelection() {
    for (auto& r : rows_) r.selected = false;
    order_.clear();
    repaint();
}

void TextList::forget(size_t index) {
    std::erase(order_, static_cast<u32>(index));
}

bool TextList::isSelected(size_t index) const { return valid(index) && rows_[index].selected; }

std::vector<u32> TextList::selectedRows() const {
    std::vector<u32> out;
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].selected) out.push_back(static_cast<u32>(i));
    return out;
}

void TextList::setFont(u32 state, Ref<WinFont> font) {
    // An unknown state is ignored here, while font() answers one with the normal row's font.
    if (state > DisabledRow) return;
    fonts_[state] = font ? std::move(font) : WinFont::normal();
    changed();
}

void TextList::setFonts(const Ref<WinFont>& font) {
    for (u32 s = 0; s <= DisabledRow; ++s) setFont(s, font);
}

const Ref<WinFont>& TextList::font(u32 state) const { return fonts_[state > DisabledRow ? 0 : state]; }

void TextList::setFocusColours(u32 focusedBar, u32 unfocusedBar) {
    focusedBar_ = focusedBar;
    unfocusedBar_ = unfocusedBar;
    repaint();
}

// Uses the tallest of the three fonts, so a row keeps its height when its state changes: fonts of
// 12, 14 and 12 give 14 + 4 = 18. The padding also keeps the result above zero for the divisions
// elsewhere.
s32 TextList::rowHeight() const {
    u32 h = 0;
    for (const auto& f : fonts_)
        if (f) h = std::max(h, f->height());
    return static_cast<s32>(h) + 2 * kRowPad;
}

s32 TextList::rowAt(s32 y) const {
    y -= insets().top;
    // Needed before the division, which rounds towards zero and would put a point just above the
    // list in row 0. With rows of 18, a y of 38 below the inset is row 2.
    if (y < 0) return -1;
    const s32 r = y / rowHeight();
    return r < static_cast<s32>(rows_.size()) ? r : -1;
}

Dim TextList::computePreferredSize() const {
    s32 w = 0;
    for (const auto& r : rows_)
        for (const auto& f : fonts_)
            if (f) w = std::max(w, static_cast<s32>(f->textWidth(r.text)));
    // Measured in every font, so selecting or disabling a row does not change the width. The 8 is
    // the 4 pixels left of the text, as painted, and as many on the right.
    return {w + 8 + insets().horizontal(), rowHeight() * static_cast<s32>(rows_.size()) + insets().vertical()};
}

void TextList::paintComponent(Graphics& g) {
    const s32 rh = rowHeight();
    const bool focused = hasFocus();
    const Rect clip = g.clip();
    for (size_t i = 0; i < rows_.size(); ++i) {
        const s32 y = insets().top + static_cast<s32>(i) * rh;
        // Skips rows wholly outside the clip, so long lists draw just what is exposed.
        if (y + rh <= clip.y || y >= clip.bottom()) continue;
        const Row& r = rows_[i];
        const u32 state = !r.enabled ? DisabledRow : r.selected ? SelectedRow : NormalRow;
        const s32 w = bounds().w - insets().horizontal();
        if (r.selected) g.fillRect(insets().left, y, w, rh, focusColour(focused));
        if (focused && static_cast<s32>(i) == cursor_) g.drawRect(insets().left, y, w, rh, kFocusedBar);
        // White text is used only on the focused bar; without the focus a selected row keeps the
        // normal text colour.
        const u32 ink = state == DisabledRow ? kDisabledText : r.selected && focused ? kSelectedText : kText;
        if (const Ref<WinFont>& f = font(state)) g.drawText(*f, r.text->view(), insets().left + 4, y + kRowPad, ink);
    }
}

void TextList::notify(u32 kind, s32 row) {
    Ref<ListFldEv> e = ListFldEv::create(kind, row);
    e->setSource(Ref<Object>(this));
    listeners()->fire(e);
}

void TextList::setCursor(s32 row) {
    cursor_ = row;
    repaint();
    if (row < 0) return;
    // The rectangle covers the full row in the list's own coordinates, as showRect() expects.
    if (ScrollView* s = ScrollView::around(*this))
        s->showRect(*this, {0, insets().top + row * rowHeight(), bounds().w, rowHeight()});
}

// Needs a valid row, since rows_ is indexed unchecked. The cursor moves even when the row is being
// deselected.
void TextList::userSelect(s32 row, bool toggle) {
    const size_t i = static_cast<size_t>(row);
    setCursor(row);
    if (toggle && rows_[i].selected) deselect(i);
    else if (!toggle && rows_[i].selected && selectedRows().size() == 1) {
        notify(ListFldEv::CursorMoved, row);
        return;
    } else select(i);
    notify(ListFldEv::SelectionChanged, row);
}

// The first enabled row from `from` on in direction step; -1 when there is none.
s32 TextList::firstEnabled(s32 from, s32 step) const {
    for (s32 i = from; i >= 0 && i < static_cast<s32>(rows_.size()); i += step)
        if (rows_[static_cast<size_t>(i)].enabled) return i;
    return -1;
}

void TextList::moveCursor(s32 from, s32 step) {
    s32 to = firstEnabled(from, step);
    // With rows 0 to 4, row 4 disabled and the cursor on 3, Down finds nothing from 4 on, then
    // searches back from 3 and stays there. At the top, Up works the same way in reverse.
    if (to < 0) to = firstEnabled(from - step, -step);  // past the end: stay on the last enabled row
    if (to < 0) return;
    if (multiple_) {
        setCursor(to);
        notify(ListFldEv::CursorMoved, to);
    } else {
        userSelect(to, false);
    }
}

void TextList::handleEvent(const Ref<Event>& e) {
    if (WidgetInput::lookEvent(*this, e) || !isEnabled()) return;
    if (Ref<MouseEv> m = WidgetInput::firstPress(*this, e)) {
        const s32 row = rowAt(m->y());
        // In multiple mode a press toggles; in single mode it selects. Presses on disabled rows or
        // below the last row do nothing.
        if (row >= 0 && rows_[static_cast<size_t>(row)].enabled) userSelect(row, multiple_);
        return;
    }
    Ref<KeyEv> k = WidgetInput::keyPress(e);
    if (!k || rows_.empty()) return;
    const s32 last = static_cast<s32>(rows_.size()) - 1;
    // Inside a scroll view the list can be taller than what is shown, so the scroll view's height
    // counts. At 102 pixels and rows of 18 that is 5 - 1 = 4 rows, leaving one row of overlap; the
    // minimum is 1.
    const s32 page = std::max(1, (ScrollView::around(*this) ? ScrollView::around(*this)->bounds().h : bounds().h) /
                                     rowHeight() - 1);
    switch (k->code()) {
        // A cursor of -1 starts at row 0 here, as it does for Down, where -1 + 1 is 0.
        case KeyCode::Up: moveCursor(cursor_ < 0 ? 0 : cursor_ - 1, -1); break;
        case KeyCode::Down: moveCursor(cursor_ + 1, 1); break;
        case KeyCode::Home: moveCursor(0, 1); break;
        case KeyCode::End: moveCursor(last, -1); break;
        case KeyCode::PageUp: moveCursor(std::max(0, cursor_ - page), -1); break;
        case KeyCode::PageDown: moveCursor(std::min(last, cursor_ + page), 1); break;
        case KeyCode::Select:
            // Returning rather than breaking leaves the key unconsumed, so others can still act on
            // it.
            if (!multiple_ || cursor_ < 0 || !rows_[static_cast<size_t>(cursor_)].enabled) return;
            userSelect(cursor_, true);
            break;
        default: return;
    }
    k->consume();
}
