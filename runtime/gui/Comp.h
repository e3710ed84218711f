#pragma once
// The component: the base of every widget of the window toolkit.
//
// A component has bounds relative to its parent, children, insets (space inside its
// edge that layouts keep free) and margins (space around it that its parent's layout
// keeps free), an optional background and border, visibility, an enabled state and
// the keyboard focus. Its look comes from paintComponent() (widgets override it) or
// from an installed Painter; its size from preferredSize() (widgets override
// computePreferredSize()), an installed SizeProvider or its layout.
//
// Events reach a component through dispatch(): first handleEvent() (widgets override
// it), then its listeners; mouse and key events then bubble to the parent, translated
// into the parent's frame, until a handler consumes them.
//
// Components are touched only on the event thread or under the application lock.
#include "runtime/gui/Event.h"
#include "runtime/gui/Graphics.h"

class Comp;
class Frame;
class Layout;

// Paints a component's content (in the component's own coordinates).
class QRT_API Painter : public virtual Object {
public:
    virtual void paint(Comp& c, Graphics& g) = 0;
};

// Answers a component's sizes. A zero minimum or maximum means "no limit".
class QRT_API SizeProvider : public virtual Object {
public:
    virtual Dim preferredSize(const Comp& c) = 0;
    virtual Dim minimumSize(const Comp&) { return {}; }
    virtual Dim maximumSize(const Comp&) { return {}; }
};

namespace BorderSide {
constexpr u32 Left = 1, Top = 2, Right = 4, Bottom = 8, All = 0xF;
}

class QRT_API Comp : public virtual Object {
public:
    // A plain component: no look of its own, children placed by its layout.
    static Ref<Comp> create();
    ~Comp() override;

    // Tree.
    void add(const Ref<Comp>& child);
    void insert(size_t index, const Ref<Comp>& child);
    void remove(const Ref<Comp>& child);
    void removeAll();
    size_t childCount() const noexcept { return children_.size(); }
    Ref<Comp> child(size_t i) const { return i < children_.size() ? children_[i] : nullptr; }
    Comp* parent() const noexcept { return parent_; }
    // The window that holds this component (null while it is in none).
    Frame* frame() const;

    // Geometry (relative to the parent).
    const Rect& bounds() const noexcept { return bounds_; }
    void setBounds(const Rect& r);
    void setLocation(s32 x, s32 y) { setBounds({x, y, bounds_.w, bounds_.h}); }
    void setSize(s32 w, s32 h) { setBounds({bounds_.x, bounds_.y, w, h}); }
    Point location() const noexcept { return {bounds_.x, bounds_.y}; }
    Dim size() const noexcept { return {bounds_.w, bounds_.h}; }
    // Top-left corner in screen coordinates.
    Point screenLocation() const;
    Rect screenBounds() const;

    // Sizes.
    void setPreferredSize(Dim d) { fixedPreferred_ = d; hasFixedPreferred_ = true; invalidate(); }
    void setSizeProvider(Ref<SizeProvider> p) { sizeProvider_ = std::move(p); invalidate(); }
    Dim preferredSize() const;
    Dim minimumSize() const;
    Dim maximumSize() const;
    void setInsets(const Insets& i) { insets_ = i; invalidate(); }
    void setInsets(s32 all) { setInsets({all, all, all, all}); }
    const Insets& insets() const noexcept { return insets_; }
    void setMargins(const Insets& m) { margins_ = m; invalidate(); }
    void setMargins(s32 left, s32 top, s32 right, s32 bottom) { setMargins({left, top, right, bottom}); }
    const Insets& margins() const noexcept { return margins_; }
    // Placement inside the space a layout gives: 0 stretch (default), 1 start, 2 end,
    // 3 centre (the alignment codes of the toolkit).
    void setAlignment(u32 a) { alignment_ = a; invalidate(); }
    u32 alignment() const noexcept { return alignment_; }

    // Layout.
    void setLayout(Ref<Layout> l);
    const Ref<Layout>& layout() const noexcept { return layout_; }
    // Lays this component and everything in it out now, then repaints it.
    void relayout();
    // Lays out the children (and theirs) without repainting.
    void doLayout();
    // Marks the window's layout as outdated; the event thread lays it out before it
    // paints next.
    void invalidate();

    // State.
    void setVisible(bool v);
    bool isVisible() const noexcept { return visible_; }
    // Visible here and in every parent, inside a shown window.
    bool isShowing() const;
    void setEnabled(bool e);
    bool isEnabled() const noexcept { return enabled_; }
    void setFocusable(bool f) { focusable_ = f; }
    bool isFocusable() const noexcept { return focusable_; }
    // Makes this component its window's focus owner.
    void requestFocus();
    bool hasFocus() const;
    // Whether the window of this component is the active (topmost) one.
    bool isActive() const;

    // Look.
    void setBackground(u32 rgb) { background_ = rgb; hasBackground_ = true; repaint(); }
    void clearBackground() { hasBackground_ = false; repaint(); }
    bool hasBackground() const noexcept { return hasBackground_; }
    u32 background() const noexcept { return background_; }
    // Colour for text and lines of widgets inside that set none themselves.
    void setForeground(u32 rgb) { foreground_ = rgb; repaint(); }
    u32 foreground() const noexcept { return foreground_; }
    // A border of style 0 none, 1 a one-pixel line on the sides in the mask.
    void setBorder(u32 style, u32 sides, u32 rgb);
    // Corner radius of background and border.
    void setRadius(s32 r) { radius_ = r; repaint(); }
    void setPainter(Ref<Painter> p) { painter_ = std::move(p); repaint(); }
    // Asks for this component's area to be painted again.
    void repaint();

    // The text a widget shows (null for none), for finding it in tests.
    virtual Ref<String> text() const { return nullptr; }

    // Events.
    const Ref<ListenerList>& listeners() const noexcept { return listeners_; }
    void addListener(const Ref<EventListener>& l) { listeners_->add(l); }
    void removeListener(const Ref<EventListener>& l) { listeners_->remove(l); }
    // Delivers e here: handleEvent, listeners, then mouse and key events bubble up.
    void dispatch(const Ref<Event>& e);

    // The deepest visible component at p (own coordinates); this when no child holds
    // it; null when p lies outside.
    Comp* componentAt(Point p);

    // Painting, with g's origin at this component's top-left corner.
    virtual void paint(Graphics& g);

    // Drops children and listeners of the whole tree (used when windows go away, to
    // break reference cycles between widgets and their listeners).
    virtual void dispose();

protected:
    Comp();
    virtual void paintComponent(Graphics& g);
    virtual void handleEvent(const Ref<Event>&) {}
    // Preferred size when none was set and no size provider is installed; the
    // default asks the layout.
    virtual Dim computePreferredSize() const;
    virtual void onBoundsChanged() {}
    // The window a top-level component stands for (Frame overrides).
    virtual Frame* asFrame() { return nullptr; }
    friend class Frame;

private:
    void paintBorder(Graphics& g);
    void deliverHere(const Ref<Event>& e);

    Comp* parent_ = nullptr;
    std::vector<Ref<Comp>> children_;
    Rect bounds_;
    Insets insets_, margins_;
    Dim fixedPreferred_;
    bool hasFixedPreferred_ = false;
    u32 alignment_ = 0;
    Ref<SizeProvider> sizeProvider_;
    Ref<Layout> layout_;
    Ref<Painter> painter_;
    Ref<ListenerList> listeners_;
    bool visible_ = true, enabled_ = true, focusable_ = true;
    bool hasBackground_ = false;
    u32 background_ = 0, foreground_ = 0;
    u32 borderStyle_ = 0, borderSides_ = 0, borderColour_ = 0;
    s32 radius_ = 0;
};
