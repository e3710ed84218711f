#pragma once
// A list of text rows, one below the other, with a selection.
//
// Rows are added, inserted and removed by index; each row can be disabled (shown
// grey, never selected: disabling a row deselects it). The list selects one row at a
// time or, in multiple mode, any set of rows. Fonts are set per row state (normal,
// selected, disabled); the selection bar has one colour while the list has the focus
// and another while it has not (the owner may paint a frame around the list in the
// same colours).
//
// Input: a press of the first mouse button on an enabled row selects it (multiple
// mode: toggles it) and moves the cursor there; Up, Down, Home, End, PageUp and
// PageDown move the cursor over the enabled rows and, in single mode, select the row
// under it; Select toggles the cursor row in multiple mode. Every change of selection
// made by the user sends a ListFldEv 0 to the listeners (the row concerned); a cursor
// move that leaves the selection as it was sends ListFldEv 1. Changes made by the
// program send nothing. A list inside a ScrollView keeps its cursor row in sight.
#include <vector>

#include "runtime/gui/WidgetEv.h"
#include "runtime/gui/Comp.h"

class QRT_API TextList : public Comp {
public:
    enum RowState : u32 { NormalRow = 0, SelectedRow = 1, DisabledRow = 2 };
    static constexpr s32 kRowPad = 2;  // pixels above and below each row's text
    static constexpr u32 kFocusedBar = 0x306090, kUnfocusedBar = 0xB8C4D8;
    static constexpr u32 kText = 0x000000, kSelectedText = 0xFFFFFF, kDisabledText = 0x9098A8;

    static Ref<TextList> create(Ref<WinFont> font = nullptr);

    // Rows.
    size_t rowCount() const noexcept { return rows_.size(); }
    void addRow(Ref<String> text);
    void insertRow(size_t index, Ref<String> text);
    // False when there is no such row.
    bool removeRow(size_t index);
    void removeAll();
    Ref<String> rowText(size_t index) const;
    bool setRowText(size_t index, Ref<String> text);
    void setRowEnabled(size_t index, bool enabled);
    bool isRowEnabled(size_t index) const;

    // Selection.
    void setMultiple(bool multiple);
    bool isMultiple() const noexcept { return multiple_; }
    // Selects an enabled row (single mode: instead of the selected one); false for a
    // missing or disabled row.
    bool select(size_t index);
    void deselect(size_t index);
    void clearSelection();
    bool isSelected(size_t index) const;
    // Selected rows in ascending order.
    std::vector<u32> selectedRows() const;
    // Selected rows in the order they were selected.
    const std::vector<u32>& selectionOrder() const noexcept { return order_; }
    // The selected row (single mode), or the one selected last; -1 for none.
    s32 selectedRow() const { return order_.empty() ? -1 : static_cast<s32>(order_.back()); }
    s32 cursor() const noexcept { return cursor_; }

    // Look.
    void setFont(u32 state, Ref<WinFont> font);
    void setFonts(const Ref<WinFont>& font);
    const Ref<WinFont>& font(u32 state) const;
    void setFocusColours(u32 focusedBar, u32 unfocusedBar);
    // The selection bar's colour while focused (true) or not.
    u32 focusColour(bool focused) const noexcept { return focused ? focusedBar_ : unfocusedBar_; }
    s32 rowHeight() const;
    // The row at y (own coordinates); -1 for none.
    s32 rowAt(s32 y) const;

protected:
    TextList() = default;
    void paintComponent(Graphics& g) override;
    void handleEvent(const Ref<Event>& e) override;
    Dim computePreferredSize() const override;

private:
    struct Row {
        Ref<String> text;
        bool enabled = true, selected = false;
    };
    bool valid(size_t i) const noexcept { return i < rows_.size(); }
    void changed();
    void userSelect(s32 row, bool toggle);
    void moveCursor(s32 from, s32 step);
    void setCursor(s32 row);
    void notify(u32 kind, s32 row);
    s32 firstEnabled(s32 from, s32 step) const;

    std::vector<Row> rows_;
    Ref<WinFont> fonts_[3];
    u32 focusedBar_ = kFocusedBar, unfocusedBar_ = kUnfocusedBar;
    bool multiple_ = false;
    s32 cursor_ = -1;
    std::vector<u32> order_;  // selected rows, oldest first
    void forget(size_t index);
};
