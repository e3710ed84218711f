#pragma once
// Layouts: place a component's children inside its insets.
//
// Settings pairs (key, value), as widgets pass them, map to named parameters:
//   1  gap between neighbouring children (pixels)
//   7  main-axis alignment of the row of children: 0 or 1 start, 3 centre, 2 or 4 end
//   10 padding before the first and after the last child along the main axis
#include "runtime/gui/Comp.h"

class QRT_API Layout : public virtual Object {
public:
    enum Setting : u32 { Gap = 1, MainAlign = 7, Padding = 10 };
    virtual void layout(Comp& c) = 0;
    // Preferred size of c's content including c's insets.
    virtual Dim preferredSize(const Comp& c) = 0;
    // Applies one settings pair; unknown keys are ignored.
    virtual void setting(u32 key, u32 value);

    void setGap(s32 g) { gap_ = g; }
    s32 gap() const noexcept { return gap_; }
    void setMainAlign(u32 a) { mainAlign_ = a; }
    void setPadding(s32 p) { padding_ = p; }

protected:
    s32 gap_ = 0;
    u32 mainAlign_ = 1;
    s32 padding_ = 0;
};

// Children side by side (HLayout) or one below the other (VLayout) at their preferred
// sizes along the main axis; across it each child is stretched or aligned by its own
// alignment().
class QRT_API BoxLayout : public Layout {
public:
    void layout(Comp& c) override;
    Dim preferredSize(const Comp& c) override;

protected:
    explicit BoxLayout(bool horizontal) : horizontal_(horizontal) {}

private:
    bool horizontal_;
};

class QRT_API HLayout : public BoxLayout {
public:
    static Ref<HLayout> create(s32 gap = 0);

private:
    HLayout() : BoxLayout(true) {}
};

class QRT_API VLayout : public BoxLayout {
public:
    static Ref<VLayout> create(s32 gap = 0);

private:
    VLayout() : BoxLayout(false) {}
};

// A grid: child i of the component is cell (i mod columns, i / columns) unless it was
// placed with Table::set. Column widths and row heights are the largest preferred
// sizes (with margins) of their cells; gap is the horizontal gap, vgap the vertical.
class QRT_API TableLayout : public Layout {
public:
    static Ref<TableLayout> create(u32 columns, u32 rows);
    void layout(Comp& c) override;
    Dim preferredSize(const Comp& c) override;
    void setVGap(s32 g) { vgap_ = g; }
    u32 columns() const noexcept { return columns_; }
    u32 rows() const noexcept { return rows_; }

private:
    TableLayout(u32 c, u32 r) : columns_(c), rows_(r) {}
    void measure(const Comp& c, std::vector<s32>& colW, std::vector<s32>& rowH) const;
    u32 columns_, rows_;
    s32 vgap_ = 0;
};
