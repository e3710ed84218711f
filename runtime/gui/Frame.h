#pragma once
// Windows on the toolkit's 640 x 480 screen: frames and dialogs.
//
// A window is the root component of its tree. The toolkit draws its decorations (a
// border and a title bar with the title, and a close box when the window has one);
// the content component fills the rest. The window shown last lies on top, and the
// topmost visible window is the active one that receives the keys. Dialogs are
// modeless: the windows below still take mouse input.
#include "runtime/gui/Comp.h"

class QRT_API Frame : public Comp {
public:
    static constexpr s32 kTitleHeight = 16;
    static constexpr s32 kBorder = 1;
    static constexpr s32 kCloseBox = 12;

    // Frame style 1: a plain window without decorations (the program's main window);
    // any other style: decorated, with a close box when bit 0x2 is set.
    static Ref<Frame> create(Ref<String> title, u32 style);
    ~Frame() override;

    void setTitle(Ref<String> t) { title_ = std::move(t); repaint(); }
    const Ref<String>& title() const noexcept { return title_; }
    Ref<String> text() const override { return title_; }
    void setIcon(Ref<Image> icon) { icon_ = std::move(icon); repaint(); }
    const Ref<Image>& icon() const noexcept { return icon_; }
    u32 style() const noexcept { return style_; }
    bool decorated() const noexcept { return decorated_; }
    bool hasCloseBox() const noexcept { return closeBox_; }
    // The window this one belongs to (dialogs); null for a frame.
    Ref<Frame> parentFrame() const { return owner_.lock(); }

    // The content component: fills the inside of the window.
    void setContent(const Ref<Comp>& c);
    const Ref<Comp>& content() const noexcept { return content_; }
    // The inside of the decorations in window coordinates.
    Rect contentArea() const;

    // Size so that the content gets its preferred size.
    void sizeToPreferred();
    // Centres the window over its parent (or the screen without one).
    void centreOnParent();
    void show();
    void hide();
    // Hides the window and tells its listeners with a CloseEv.
    void close();
    void toFront();
    bool isShown() const noexcept { return shown_; }

    // Focus owner of this window (null: the window itself).
    Ref<Comp> focusOwner() const { return focus_.lock(); }

    // Queues an event for this window's event thread. A MouseEv is given in window
    // coordinates and goes through hit-testing as if it came from the mouse; a KeyEv
    // goes to the focus owner; any other event to the window's listeners.
    void post(const Ref<Event>& e);

    void dispose() override;
    // Keeps o alive while the window exists (until dispose()); null releases it. Used
    // by objects that own a window and must live while it is shown.
    void keepAlive(Ref<Object> o) { keeper_ = std::move(o); }

protected:
    Frame() = default;
    void paint(Graphics& g) override;
    void handleEvent(const Ref<Event>& e) override;
    Frame* asFrame() override { return this; }
    void init(Ref<String> title, u32 style, bool decorated, bool closeBox, Frame* owner);

private:
    friend class Comp;
    friend class App;
    void setFocusOwner(Comp* c);
    void setShown(bool s) { shown_ = s; }
    Rect closeBoxRect() const;
    void paintDecorations(Graphics& g);

    Ref<String> title_;
    Ref<Image> icon_;
    Ref<Comp> content_;
    WeakRef<Frame> owner_;
    WeakRef<Comp> focus_;
    Ref<Object> keeper_;
    u32 style_ = 0;
    bool decorated_ = true, closeBox_ = false, shown_ = false, everShown_ = false;
};

// A window over a parent frame. Flags: bit 0x2 gives it a close box, bit 0x4 centres
// it over its parent when it is shown the first time.
class QRT_API Dialog : public Frame {
public:
    static Ref<Dialog> create(const Ref<Frame>& parent, Ref<String> title, u32 flags);
    u32 flags() const noexcept { return style(); }

private:
    Dialog() = default;
};
