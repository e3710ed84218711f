/*
 * Implements the tree of components that the widgets build on: parent links, bounds, layout
 * requests, painting and event delivery. Bounds are relative to the parent, so painting and hit
 * testing go down the tree shifting coordinates, while screen positions and unconsumed mouse and
 * key events go up it. A change does not paint or lay out at once; it marks a screen area or a
 * layout flag in App, and only while the component's window is shown. Parents own their children
 * through references, and the link back is a plain pointer that must be cleared whenever the two
 * part.
 */
#include "runtime/gui/Comp.h"

#include "runtime/gui/App.h"
#include "runtime/gui/Layout.h"

Ref<Comp> Comp::create() { return Ref<Comp>(new Comp); }

Comp::Comp() : listeners_(ListenerList::create()) {}

Comp::~Comp() {
    // A child may outlive its parent through references held elsewhere, and would otherwise keep a
    // dangling pointer.
    for (auto& c : children_) c->parent_ = nullptr;
}

void Comp::add(const Ref<Comp>& child) { insert(children_.size(), child); }

void Comp::insert(size_t index, const Ref<Comp>& child) {
    if (!child || child.get() == this) return;
    if (child->parent_) child->parent_->remove(child);
    // Clamped after the removal, because a move within the same parent shortens the list: with
    // three children, insert(3, first) finds two left and appends at 2.
    if (index > children_.size()) index = children_.size();
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), child);
    child->parent_ = this;
    invalidate();
}

void Comp::remove(const Ref<Comp>& child) {
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        if (*it == child) {
            Frame* f = frame();
            if (f) {
                // The focus leaves with the subtree that held it.
                Ref<Comp> owner = f->focusOwner();
                for (Comp* c = owner.get(); c; c = c->parent_)
                    if (c == child.get()) { f->focus_.reset(); break; }
            }
            repaint();
            // removeAll passes a reference to the vector's own last element, so child must not be
            // used once the erase has run.
            child->parent_ = nullptr;
            children_.erase(it);
            invalidate();
            return;
        }
    }
}

void Comp::removeAll() {
    while (!children_.empty()) remove(children_.back());
}

Frame* Comp::frame() const {
    const Comp* c = this;
    while (c->parent_) c = c->parent_;
    // Null when the topmost ancestor is not a window; callers test for it.
    return const_cast<Comp*>(c)->asFrame();
}

void Comp::setBounds(const Rect& r) {
    if (r == bounds_) return;
    // Repainted before and after the change, so that both the area left behind and the new one are
    // marked.
    repaint();
    const bool resized = r.w != bounds_.w || r.h != bounds_.h;
    bounds_ = r;
    // A mere move keeps the size, so the layout inside still fits.
    if (resized) invalidate();
    repaint();
    onBoundsChanged();
}

Point Comp::screenLocation() const {
    Point p{0, 0};
    // The sum includes the window's own origin: a child at (10, 20) in a window at (100, 50) lies
    // at (110, 70).
    for (const Comp* c = this; c; c = c->parent_) {
        p.x += c->bounds_.x;
        p.y += c->bounds_.y;
    }
    return p;
}

Rect Comp::screenBounds() const {
    const Point p = screenLocation();
    return {p.x, p.y, bounds_.w, bounds_.h};
}

Dim Comp::preferredSize() const {
    // A fixed size wins over the size provider, and both win over the layout.
    if (hasFixedPreferred_) return fixedPreferred_;
    if (sizeProvider_) return sizeProvider_->preferredSize(*this);
    return computePreferredSize();
}

Dim Comp::minimumSize() const { return sizeProvider_ ? sizeProvider_->minimumSize(*this) : Dim{}; }
Dim Comp::maximumSize() const { return sizeProvider_ ? sizeProvider_->maximumSize(*this) : Dim{}; }

Dim Comp::computePreferredSize() const {
    if (layout_) return layout_->preferredSize(*this);
    return {insets_.horizontal(), insets_.vertical()};
}

void Comp::setLayout(Ref<Layout> l) {
    layout_ = std::move(l);
    invalidate();
}

void Comp::doLayout() {
    // Goes from the top down, since a child's layout works within the bounds its parent's layout
    // has just given it.
    if (layout_) layout_->layout(*this);
    for (auto& c : children_) c->doLayout();
}

void Comp::relayout() {
    doLayout();
    repaint();
}

void Comp::invalidate() {
    Frame* f = frame();
    if (f && f->isShown()) App::getApp()->requestLayout();
}

void Comp::setVisible(bool v) {
    if (v == visible_) return;
    repaint();
    visible_ = v;
    invalidate();
    repaint();
}

bool Comp::isShowing() const {
    for (const Comp* c = this; c; c = c->parent_)
        if (!c->visible_) return false;
    Frame* f = frame();
    return f && f->isShown();
}

void Comp::setEnabled(bool e) {
    if (e == enabled_) return;
    enabled_ = e;
    dispatch(EnableEv::create(e));
    repaint();
}

void Comp::requestFocus() {
    if (Frame* f = frame()) f->setFocusOwner(this);
}

bool Comp::hasFocus() const {
    Frame* f = frame();
    return f && f->focusOwner().get() == this;
}

bool Comp::isActive() const {
    Frame* f = frame();
    return f && f->isShown() && App::getApp()->activeFrame().get() == f;
}

void Comp::setBorder(u32 style, u32 sides, u32 rgb) {
    borderStyle_ = style;
    borderSides_ = sides;
    borderColour_ = rgb;
    repaint();
}

void Comp::repaint() {
    Frame* f = frame();
    if (f && f->isShown()) App::getApp()->invalidate(screenBounds());
}

void Comp::dispatch(const Ref<Event>& e) {
    Ref<Comp> self(this);  // a handler may remove this component
    // Set only once, so a key event passed up to the parents still names the component where it
    // began.
    if (!e->source()) e->setSource(self);
    deliverHere(e);
    // parent_ is read after the handlers have run, so a component that one of them removed passes
    // nothing on.
    if (e->isConsumed() || !parent_) return;
    if (Ref<MouseEv> m = MouseEv::cast(e)) {
        // Relies on the order of the type values: those after Drag stay with this component.
        if (m->type() > MouseEv::Drag) return;
        Ref<MouseEv> up = m->translated(bounds_.x, bounds_.y);
        parent_->dispatch(up);
        // The parent got its own translated event, so its consumption is copied back to the one
        // the caller holds.
        if (up->isConsumed()) m->consume();
    } else if (KeyEv::cast(e)) {
        parent_->dispatch(e);
    }
}

void Comp::deliverHere(const Ref<Event>& e) {
    // The component's own reaction comes first, so listeners find its state already updated.
    handleEvent(e);
    listeners_->fire(e);
}

Comp* Comp::componentAt(Point p) {
    // The right and bottom edges are exclusive: a width of 10 accepts x from 0 to 9. A child's
    // part outside its parent is not hit, as the parent is tested first.
    if (!visible_ || p.x < 0 || p.y < 0 || p.x >= bounds_.w || p.y >= bounds_.h) return nullptr;
    // Later children are painted over earlier ones, so the search starts with the last.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        Comp* c = it->get();
        if (Comp* hit = c->componentAt({p.x - c->bounds_.x, p.y - c->bounds_.y})) return hit;
    }
    return this;
}

void Comp::paint(Graphics& g) {
    if (!visible_) return;
    if (hasBackground_) {
        if (radius_ > 0) g.fillRoundRect(0, 0, bounds_.w, bounds_.h, radius_, background_);
        else g.fillRect(0, 0, bounds_.w, bounds_.h, background_);
    }
    // A painter replaces paintComponent; background, children and border are still painted around
    // it.
    if (painter_) painter_->paint(*this, g);
    else paintComponent(g);
    for (auto& c : children_) {
        if (!c->visible_) continue;
        const Rect& b = c->bounds_;
        g.push(b.x, b.y, {0, 0, b.w, b.h});
        c->paint(g);
        g.pop();
    }
    // Painted last, so children cannot cover the border.
    paintBorder(g);
}

void Comp::paintComponent(Graphics&) {}

void Comp::paintBorder(Graphics& g) {
    if (borderStyle_ == 0 || borderSides_ == 0) return;
    const s32 w = bounds_.w, h = bounds_.h;
    // Rounded corners need all four sides; with fewer, each chosen side is a straight one-pixel
    // strip.
    if (radius_ > 0 && borderSides_ == BorderSide::All) {
        g.drawRoundRect(0, 0, w, h, radius_, borderColour_);
        return;
    }
    if (borderSides_ & BorderSide::Top) g.fillRect(0, 0, w, 1, borderColour_);
    if (borderSides_ & BorderSide::Bottom) g.fillRect(0, h - 1, w, 1, borderColour_);
    if (borderSides_ & BorderSide::Left) g.fillRect(0, 0, 1, h, borderColour_);
    if (borderSides_ & BorderSide::Right) g.fillRect(w - 1, 0, 1, h, borderColour_);
}

void Comp::dispose() {
    std::vector<Ref<Comp>> kids;
    // The list is emptied first, so nothing run by a child's dispose can disturb this loop, and
    // kids keeps each child alive until it is done.
    kids.swap(children_);
    for (auto& c : kids) {
        c->parent_ = nullptr;
        c->dispose();
    }
    // Listeners, painter and size provider may refer back to components, so letting go of them
    // here breaks such cycles.
    listeners_->clear();
    painter_.reset();
    sizeProvider_.reset();
}
