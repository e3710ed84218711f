/*
 * Builds a dialog window from a fixed tree: icon and text lines side by side, then the further
 * components, then the button row. The adding methods each fill one of these boxes. Button clicks
 * pass through ButtonAnswer to answer(), and the window's keys and close notice through
 * WindowForward; both end in the one listener list. Those helpers hold weak references, while
 * show() has the window keep the dialog alive until close() releases it.
 */
#include "runtime/gui/StdDialog.h"

#include "runtime/gui/App.h"

namespace {
constexpr s32 kIconSize = 24;
constexpr u32 kDialogColour = 0xFFFFE1;

// The style icon: a round badge with ?, i or !.
class StyleIcon : public Painter {
public:
    explicit StyleIcon(u32 style) : style_(style) {}
    void paint(Comp& c, Graphics& g) override {
        const u32 colour = style_ == StdDialog::Warning ? 0xC03020 : style_ == StdDialog::Question ? 0x2A5A9A : 0x208040;
        // A radius of half the size turns the square into a circle of 24 pixels.
        g.fillRoundRect(0, 0, kIconSize, kIconSize, kIconSize / 2, colour);
        Ref<WinFont> f = WinFont::bold();
        // Without a bold font the badge stays, just without its sign.
        if (!f) return;
        const char ch = style_ == StdDialog::Warning ? '!' : style_ == StdDialog::Question ? '?' : 'i';
        const std::string_view s(&ch, 1);
        // Centres the sign: one 6 pixels wide starts at (24 - 6) / 2 = 9.
        g.drawText(*f, s, (kIconSize - static_cast<s32>(f->textWidth(s))) / 2,
                   (kIconSize - static_cast<s32>(f->height())) / 2, 0xFFFFFF);
        (void)c;
    }

private:
    u32 style_;
};

// Passes the dialog window's unconsumed keys and its close notice on to the
// dialog's own listeners (Escape handling, close notices).
class WindowForward : public EventListener {
public:
    explicit WindowForward(StdDialog* d) : dialog_(d) {}
    void onEvent(const Ref<Event>& e) override {
        if (!KeyEv::cast(e) && !CloseEv::cast(e)) return;
        if (e->isConsumed()) return;
        // The window is owned by the dialog, so a strong reference from its listener would keep
        // both alive for good. Once the dialog is gone, lock() gives null and the event is
        // dropped.
        if (Ref<StdDialog> d = dialog_.lock()) d->listeners()->fire(e);
    }

private:
    WeakRef<StdDialog> dialog_;
};

class ButtonAnswer : public EventListener {
public:
    ButtonAnswer(StdDialog* d, u32 n, std::function<void(StdDialog&, u32)> fn) : dialog_(d), n_(n), fn_(std::move(fn)) {}
    void onEvent(const Ref<Event>& e) override {
        Ref<ButtonEv> b = ButtonEv::cast(e);
        // Pressed and released notices stop here; only a completed click counts as an answer.
        if (!b || b->type() != ButtonEv::Clicked) return;
        if (Ref<StdDialog> d = dialog_.lock()) fn_(*d, n_);
    }

private:
    WeakRef<StdDialog> dialog_;
    u32 n_;
    std::function<void(StdDialog&, u32)> fn_;
};
}  // namespace

Ref<StdDialog> StdDialog::create(const Ref<Frame>& parent, Ref<String> title, u32 flags) {
    return create(parent, std::move(title), flags, true);
}

Ref<StdDialog> StdDialog::create(const Ref<Frame>& parent, Ref<String> title, u32 flags, bool withIcon) {
    Ref<StdDialog> d(new StdDialog);
    d->withIcon_ = withIcon;
    d->dialog_ = Dialog::create(parent, std::move(title), flags);
    d->body_ = Container::create(1, kDialogColour);
    d->body_->setLayout(VLayout::create(8));
    d->body_->setInsets(10);
    Ref<Comp> top = Comp::create();
    top->setLayout(HLayout::create(10));
    d->icon_ = Comp::create();
    d->icon_->setPreferredSize({kIconSize, kIconSize});
    d->icon_->setAlignment(1);
    // Hidden until setStyle() picks a style that has an icon.
    d->icon_->setVisible(false);
    d->lines_ = Comp::create();
    d->lines_->setLayout(VLayout::create(2));
    top->add(d->icon_);
    top->add(d->lines_);
    d->extras_ = Comp::create();
    d->extras_->setLayout(VLayout::create(4));
    d->buttonRow_ = Comp::create();
    Ref<HLayout> row = HLayout::create(8);
    row->setMainAlign(3);
    d->buttonRow_->setLayout(row);
    d->body_->add(top);
    d->body_->add(d->extras_);
    d->body_->add(d->buttonRow_);
    d->dialog_->setContent(d->body_);
    d->dialog_->addListener(makeRef<WindowForward>(d.get()));
    return d;
}

void StdDialog::setStyle(u32 style) {
    style_ = style;
    // NoIcon and other values above Warning hide the icon, as does a dialog created without one;
    // style_ keeps the given value either way.
    const bool icon = withIcon_ && style <= Warning;
    icon_->setVisible(icon);
    icon_->setPainter(icon ? makeRef<StyleIcon>(style) : nullptr);
}

void StdDialog::addText(const Ref<String>& text) { addColoredText(text, nullptr, 0); }

void StdDialog::addFontText(const Ref<String>& text, const Ref<WinFont>& font) { addColoredText(text, font, 0); }

void StdDialog::addColoredText(const Ref<String>& text, const Ref<WinFont>& font, u32 colour) {
    lines_->add(Label::create(text, font, colour));
}

void StdDialog::add(const Ref<Comp>& comp) {
    if (comp) extras_->add(comp);
}

bool StdDialog::addButton(const Ref<String>& text) {
    if (buttons_.size() >= kMaxButtons) return false;
    Ref<TextButton> b = TextButton::create(text);
    // Taken before the button is stored, so the first one gets number 1.
    const u32 n = static_cast<u32>(buttons_.size() + 1);
    // The lambda is written inside a member function and so may call the private answer(), which
    // ButtonAnswer itself could not.
    b->addListener(makeRef<ButtonAnswer>(this, n, [](StdDialog& d, u32 button) { d.answer(button); }));
    buttons_.push_back(b);
    buttonRow_->add(b);
    return true;
}

Ref<TextButton> StdDialog::button(u32 number) const {
    // Numbers start at 1: button(2) reads buttons_[1], while 0 or a number past the last gives
    // null.
    return number >= 1 && number <= buttons_.size() ? buttons_[number - 1] : nullptr;
}

void StdDialog::answer(u32 button) { listeners_->fire(DialogEv::create(this, button)); }

void StdDialog::show() {
    AppLock lock;
    // Size comes before position, because centring depends on the final size.
    dialog_->sizeToPreferred();
    dialog_->centreOnParent();
    dialog_->keepAlive(Ref<Object>(this));
    dialog_->show();
    if (!buttons_.empty()) buttons_.front()->requestFocus();
}

void StdDialog::close() {
    AppLock lock;
    // keepAlive(nullptr) may drop the last outside reference. self holds the object until the
    // function ends and, declared after lock, is released while the lock is still held.
    Ref<StdDialog> self(this);
    dialog_->close();
    dialog_->keepAlive(nullptr);
}
