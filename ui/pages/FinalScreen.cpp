#include "ui/pages/FinalScreen.h"

#include "app/Resources.h"
#include "runtime/gui/App.h"
#include "runtime/gui/Filler.h"
#include "runtime/gui/Keyboard.h"
#include "runtime/gui/Label.h"
#include "runtime/gui/Layout.h"
#include "ui/widgets/UiFonts.h"

Ref<FinalScreen> FinalScreen::create(Ref<SystemCommands> commands) {
    Ref<FinalScreen> s(new FinalScreen());
    s->commands_ = std::move(commands);
    s->build();
    return s;
}

namespace {
// The screen's key listener: it needs only the command seam, so the screen's root does
// not keep the screen alive.
class FinalKeys : public EventListener {
public:
    explicit FinalKeys(Ref<SystemCommands> commands) : commands_(std::move(commands)) {}
    void onEvent(const Ref<Event>& e) override { FinalScreen::handleKey(*commands_, e); }

private:
    Ref<SystemCommands> commands_;
};
}  // namespace

void FinalScreen::build() {
    root_ = Comp::create();
    root_->setLayout(VLayout::create());
    root_->setInsets({20, 40, 20, 20});
    root_->add(Label::create(uiText(TXT_FINAL_TITLE), UiFonts::title(), kTextColour));
    root_->add(Label::create(str(""), UiFonts::bold(), kTextColour));
    root_->add(Label::create(uiText(TXT_FINAL_LINE_1), UiFonts::bold(), kTextColour));
    root_->add(Filler::create(1, 2));
    root_->add(Label::create(uiText(TXT_FINAL_LINE_2), UiFonts::bold(), kTextColour));
    root_->add(Filler::create(1, 2));
    root_->addListener(makeRef<FinalKeys>(commands_));
    root_->requestFocus();
    // The screen is put into the main frame after it is built, so the request above
    // finds no window yet: ask again once the caller has placed it.
    Ref<Comp> root = root_;
    App::getApp()->invokeLater([root] {
        if (root->frame() && !root->hasFocus()) root->requestFocus();
    });
}

void FinalScreen::onKey(const Ref<Event>& e) { handleKey(*commands_, e); }

void FinalScreen::handleKey(SystemCommands& commands, const Ref<Event>& e) {
    Ref<KeyEv> k = KeyEv::cast(e);
    if (!k || k->type() != KeyEv::Pressed) return;
    const u32 m = k->modifiers();
    const u32 c = k->code() != KeyCode::None ? k->code() : k->ch();
    if ((m & KeyMod::Shift) && (m & KeyMod::Ctrl) && (c == 'R' || c == 'i')) commands.command(kCommand);
}
