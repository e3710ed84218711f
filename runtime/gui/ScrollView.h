#pragma once
// View: a plain box that holds the content of a scroll view (one child or several, one
// below the other). ScrollView: shows a vertical slice of one view inside a one-pixel
// frame, with a scroll bar on the right; the view gets the inside width and at least
// the inside height. A click above or below the bar's thumb scrolls by a page,
// dragging the thumb scrolls along. Give the scroll view its size with
// setPreferredSize; widgets inside call showRect to bring a part of themselves into
// sight.
#include "runtime/gui/Comp.h"

class QRT_API View : public Comp {
public:
    static Ref<View> create(const Ref<Comp>& content = nullptr);

private:
    View() = default;
};

class QRT_API ScrollView : public Comp {
public:
    static constexpr s32 kBarWidth = 10;
    static constexpr u32 kFrame = 0x06274E, kTrack = 0xD8DEE8, kThumb = 0x306090;
    static Ref<ScrollView> create(const Ref<Comp>& view);
    const Ref<Comp>& view() const noexcept { return view_; }

    void setFrameColour(u32 rgb) { setBorder(1, BorderSide::All, rgb); }
    // Pixels of the view scrolled out above the top edge.
    s32 offset() const noexcept { return offset_; }
    void scrollTo(s32 y);
    // Scrolls as little as needed so that r (in the coordinates of the component
    // that calls it, one inside the view) is in sight.
    void showRect(const Comp& inside, const Rect& r);
    // The scroll view around c, if any.
    static ScrollView* around(const Comp& c);

    // Lays the view out; used by the scroll view's own layout.
    void placeView();

protected:
    ScrollView() = default;
    void paintComponent(Graphics& g) override;
    void handleEvent(const Ref<Event>& e) override;
    Dim computePreferredSize() const override;

private:
    Rect inner() const;
    s32 contentHeight() const;
    s32 maxOffset() const;
    Rect thumbRect() const;
    Ref<Comp> view_;
    s32 offset_ = 0;
    bool dragging_ = false;
    s32 dragStartY_ = 0, dragStartOffset_ = 0;
};
