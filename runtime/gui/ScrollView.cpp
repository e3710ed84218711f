/*
 * Keeps one pixel offset and derives both the view's position and the bar's thumb from it. Layout
 * runs through ScrollLayout into placeView(), which sizes and shifts the view. Mouse handling and
 * showRect() both go through scrollTo(), which clamps the new offset, places the view again and
 * repaints. The scroll limit comes from the height the view was last given, so a view that has
 * grown can be scrolled to its new end only after the next layout.
 */
#include "runtime/gui/ScrollView.h"

#include "runtime/gui/Layout.h"

namespace {

// Places the scroll view's one view; the view's own layout does the rest.
class ScrollLayout : public Layout {
public:
    void layout(Comp& c) override { static_cast<ScrollView&>(c).placeView(); }
    Dim preferredSize(const Comp& c) override {
        const Ref<Comp>& v = static_cast<const ScrollView&>(c).view();
        const Dim d = v ? v->preferredSize() : Dim{};
        return {d.w + ScrollView::kBarWidth + 2, d.h + 2};
    }
};

}  // namespace

Ref<View> View::create(const Ref<Comp>& content) {
    Ref<View> v(new View);
    v->setLayout(VLayout::create());
    v->setFocusable(false);
    if (content) v->add(content);
    return v;
}

Ref<ScrollView> ScrollView::create(const Ref<Comp>& view) {
    Ref<ScrollView> s(new ScrollView);
    s->view_ = view ? view : Ref<Comp>(View::create());
    s->add(s->view_);
    s->setLayout(makeRef<ScrollLayout>());
    s->setFocusable(false);
    s->setBackground(0xFFFFFF);
    s->setFrameColour(kFrame);
    return s;
}

Dim ScrollView::computePreferredSize() const { return layout()->preferredSize(*this); }

// Leaves out the frame and the bar: bounds of 200 by 102 give {1, 1, 188, 100}.
Rect ScrollView::inner() const { return {1, 1, bounds().w - 2 - kBarWidth, bounds().h - 2}; }

s32 ScrollView::contentHeight() const { return view_ ? view_->bounds().h : 0; }

s32 ScrollView::maxOffset() const { return std::max(0, contentHeight() - inner().h); }

void ScrollView::placeView() {
    const Rect in = inner();
    const s32 h = std::max(in.h, view_->preferredSize().h);
    // The offset may lie past the end once the view shrinks or the window grows: offset 300 with h
    // 250 and an inside height of 100 becomes 150.
    offset_ = std::clamp(offset_, 0, std::max(0, h - in.h));
    view_->setBounds({in.x, in.y - offset_, std::max(0, in.w), h});
}

void ScrollView::scrollTo(s32 y) {
    const s32 o = std::clamp(y, 0, maxOffset());
    if (o == offset_) return;
    offset_ = o;
    placeView();
    view_->doLayout();
    repaint();
}

void ScrollView::showRect(const Comp& inside, const Rect& r) {
    s32 top = r.y;
    // The sum stops before the view itself, whose y already contains the negative offset; top is
    // then comparable with offset_.
    for (const Comp* c = &inside; c && c != view_.get(); c = c->parent()) top += c->bounds().y;
    const s32 visible = inner().h;
    if (top < offset_) scrollTo(top);
    else if (top + r.h > offset_ + visible) scrollTo(top + r.h - visible);
}

ScrollView* ScrollView::around(const Comp& c) {
    for (Comp* p = c.parent(); p; p = p->parent())
        if (auto* s = dynamic_cast<ScrollView*>(p)) return s;
    return nullptr;
}

Rect ScrollView::thumbRect() const {
    const Rect in = inner();
    const s32 total = std::max(contentHeight(), 1);
    // With 100 pixels inside and a view of 400, the thumb is 100 * 100 / 400 = 25 high and has 75
    // to travel; offset 150 of 300 puts it 37 down. Very tall views still get 8 pixels.
    const s32 h = std::max(8, in.h * std::min(in.h, total) / total);
    const s32 range = in.h - h, maxOff = maxOffset();
    const s32 y = in.y + (maxOff > 0 ? range * offset_ / maxOff : 0);
    return {in.right(), y, kBarWidth, h};
}

void ScrollView::paintComponent(Graphics& g) {
    const Rect in = inner();
    g.fillRect(in.right(), in.y, kBarWidth, in.h, kTrack);
    g.fillRect(in.right(), in.y, 1, in.h, kFrame);
    if (maxOffset() == 0) return;
    const Rect t = thumbRect();
    g.fillRoundRect(t.x + 2, t.y + 1, t.w - 3, t.h - 2, 3, kThumb);
}

void ScrollView::handleEvent(const Ref<Event>& e) {
    Ref<MouseEv> m = MouseEv::cast(e);
    if (!m || m->source().get() != static_cast<Object*>(this)) return;
    const Rect t = thumbRect();
    if (m->type() == MouseEv::Press && m->button() == 0 && m->x() >= t.x) {
        if (m->y() < t.y) scrollTo(offset_ - inner().h);
        else if (m->y() >= t.bottom()) scrollTo(offset_ + inner().h);
        else {
            dragging_ = true;
            dragStartY_ = m->y();
            // Drags are measured from this starting point, not from the previous event, so
            // rounding does not add up.
            dragStartOffset_ = offset_;
        }
        m->consume();
    } else if (m->type() == MouseEv::Drag && dragging_) {
        const s32 range = inner().h - t.h;
        // The inverse of the thumb's placement: with 75 pixels of travel and a largest offset of
        // 300, dragging by 10 scrolls by 40. A range of zero means the thumb fills the track, and
        // the test avoids dividing by it.
        if (range > 0) scrollTo(dragStartOffset_ + (m->y() - dragStartY_) * maxOffset() / range);
        m->consume();
    } else if (m->type() == MouseEv::Release) {
        dragging_ = false;
    }
}
