/*
 * Implements windows that hold one content component inside an optional border and title bar.
 * Creation installs the layout, a starting size and the registration with App, which later does
 * the showing, hiding, raising and posting. The layout and contentArea() apply the same decoration
 * sizes in opposite directions, so they must change together. The window also tracks its focus
 * owner, and handles presses on the close box it paints.
 */
#include "runtime/gui/Frame.h"

#include "runtime/gui/App.h"
#include "runtime/gui/Layout.h"

namespace {
constexpr u32 kFrameColour = 0xD4D0C8;
constexpr u32 kEdgeColour = 0x404040;
constexpr u32 kActiveTitle = 0x2A5A9A;
constexpr u32 kInactiveTitle = 0x808080;

// Puts the content into the window's inside and answers the window's size for the
// content's preferred size.
class FrameLayout : public Layout {
public:
    void layout(Comp& c) override {
        // The cast is unchecked, so this layout may only be installed on a Frame, as init() does.
        Frame& f = static_cast<Frame&>(c);
        if (f.content()) f.content()->setBounds(f.contentArea());
    }
    Dim preferredSize(const Comp& c) override {
        const Frame& f = static_cast<const Frame&>(c);
        const Dim p = f.content() ? f.content()->preferredSize() : Dim{};
        if (!f.decorated()) return p;
        return {p.w + 2 * Frame::kBorder, p.h + 2 * Frame::kBorder + Frame::kTitleHeight};
    }
};
}  // namespace

Ref<Frame> Frame::create(Ref<String> title, u32 style) {
    Ref<Frame> f(new Frame);
    // Style 1 alone gives a bare window; style 3 is decorated and has a close box, because only
    // bit 2 is tested for that.
    f->init(std::move(title), style, style != 1, (style & 2) != 0, nullptr);
    return f;
}

Frame::~Frame() = default;

void Frame::init(Ref<String> title, u32 style, bool decorated, bool closeBox, Frame* owner) {
    title_ = std::move(title);
    style_ = style;
    decorated_ = decorated;
    closeBox_ = closeBox;
    // The weak reference does not keep the owner alive.
    owner_ = WeakRef<Frame>(owner);
    setBackground(kFrameColour);
    setLayout(makeRef<FrameLayout>());
    setBounds({0, 0, 200, 100});
    App::getApp()->registerFrame(this);
}

void Frame::setContent(const Ref<Comp>& c) {
    if (content_) remove(content_);
    // A null component leaves the window empty.
    content_ = c;
    if (c) add(c);
    relayout();
}

Rect Frame::contentArea() const {
    const Rect& b = bounds();
    if (!decorated_) return {0, 0, b.w, b.h};
    return {kBorder, kBorder + kTitleHeight, b.w - 2 * kBorder, b.h - 2 * kBorder - kTitleHeight};
}

void Frame::sizeToPreferred() {
    const Dim p = preferredSize();
    setSize(std::min(p.w, App::kScreenW), std::min(p.h, App::kScreenH));
    doLayout();
}

void Frame::centreOnParent() {
    Rect over{0, 0, App::kScreenW, App::kScreenH};
    if (Ref<Frame> p = parentFrame()) over = p->bounds();
    const Rect& b = bounds();
    // With a parent at x 100 and 300 wide, a window 200 wide lands at 100 + 50 = 150. A window
    // wider than its parent starts to the left of it.
    setLocation(over.x + (over.w - b.w) / 2, over.y + (over.h - b.h) / 2);
}

void Frame::show() {
    AppLock lock;
    Ref<Frame> self(this);
    // Centring needs an owner and style bit 4, and happens on the first show only, so later shows
    // keep the window's position.
    if (!everShown_ && parentFrame() && (style_ & 4)) centreOnParent();
    everShown_ = true;
    App::getApp()->showFrame(this);
}

void Frame::hide() {
    AppLock lock;
    Ref<Frame> self(this);
    App::getApp()->hideFrame(this);
}

void Frame::close() {
    AppLock lock;
    Ref<Frame> self(this);
    // Read before hiding, so that closing a window which is not shown sends no CloseEv.
    const bool wasShown = shown_;
    hide();
    if (wasShown) dispatch(CloseEv::create());
}

void Frame::toFront() {
    AppLock lock;
    if (shown_) App::getApp()->raiseFrame(this);
}

void Frame::post(const Ref<Event>& e) { App::getApp()->post(e, this); }

void Frame::setFocusOwner(Comp* c) {
    Ref<Comp> old = focus_.lock();
    if (old.get() == c) return;
    // The new owner is stored before either event goes out, so a handler of the Lost event already
    // finds it in place. The local reference keeps the old owner alive meanwhile.
    focus_ = WeakRef<Comp>(c);
    if (old) old->dispatch(FocusEv::create(FocusEv::Lost));
    if (c) c->dispatch(FocusEv::create(FocusEv::Gained));
}

void Frame::dispose() {
    content_.reset();
    focus_.reset();
    keeper_.reset();
    Comp::dispose();
}

Rect Frame::closeBoxRect() const {
    if (!decorated_ || !closeBox_) return {};
    return {bounds().w - kBorder - 2 - kCloseBox, kBorder + (kTitleHeight - kCloseBox) / 2, kCloseBox, kCloseBox};
}

void Frame::handleEvent(const Ref<Event>& e) {
    Ref<MouseEv> m = MouseEv::cast(e);
    // A press bubbling up from a child keeps that child as its source, so only presses aimed at
    // the window itself can close it.
    if (m && m->type() == MouseEv::Press && m->source().get() == static_cast<Object*>(this) &&
        closeBoxRect().contains(m->pos())) {
        m->consume();
        close();
    }
}

void Frame::paint(Graphics& g) {
    // The decorations go on last, over whatever the component painting left in their area.
    Comp::paint(g);
    if (decorated_) paintDecorations(g);
}

void Frame::paintDecorations(Graphics& g) {
    const s32 w = bounds().w, h = bounds().h;
    g.drawRect(0, 0, w, h, kEdgeColour);
    const bool active = App::getApp()->activeFrame().get() == this;
    g.fillRect(kBorder, kBorder, w - 2 * kBorder, kTitleHeight, active ? kActiveTitle : kInactiveTitle);
    s32 x = kBorder + 3;
    if (icon_) {
        g.drawImage(*icon_, x, kBorder + (kTitleHeight - icon_->height()) / 2);
        // The title moves right by the icon's width plus a 3 pixel gap.
        x += icon_->width() + 3;
    }
    Ref<WinFont> font = WinFont::bold();
    if (font && title_)
        g.drawText(*font, title_->view(), x, kBorder + (kTitleHeight - static_cast<s32>(font->height())) / 2,
                   0xFFFFFF);
    const Rect cb = closeBoxRect();
    if (!cb.empty()) {
        g.fillRect(cb.x, cb.y, cb.w, cb.h, 0xC0C0C0);
        g.drawRect(cb.x, cb.y, cb.w, cb.h, kEdgeColour);
        g.drawLine(cb.x + 3, cb.y + 3, cb.right() - 4, cb.bottom() - 4, 0);
        g.drawLine(cb.right() - 4, cb.y + 3, cb.x + 3, cb.bottom() - 4, 0);
    }
}

Ref<Dialog> Dialog::create(const Ref<Frame>& parent, Ref<String> title, u32 flags) {
    Ref<Dialog> d(new Dialog);
    // A dialog is decorated whatever its flags; bit 2 adds the close box, and the parent becomes
    // the owner it can be centred on.
    d->init(std::move(title), flags, true, (flags & 2) != 0, parent.get());
    return d;
}
