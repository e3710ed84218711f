/*
 * Creates a dialog, puts it in its slot and fills it through calls that return the builder, so
 * that they can be chained. The constructor fills the slot, so the router can already find the
 * dialog when show() opens it and an answer comes in.
 */
#include "ui/dialogs/MessageBuilder.h"

#include "app/Resources.h"
#include "ui/widgets/UiFonts.h"

namespace {

void closePauseQuestionsFor(DialogId id) {
    // These two dialogs follow the copy. A stop question still open beside them could send a late
    // resume or abort for a copy that has moved on.
    if (id == DialogId::CopyReport || id == DialogId::AskMbrUpdate) {
        DialogSlots::closeIfOpen(DialogId::AskAbortCopy);
        DialogSlots::closeIfOpen(DialogId::AskAbortPostCopy);
    }
}

}  // namespace

MessageBuilder::MessageBuilder(DialogId id, const Ref<Frame>& parent, Ref<String> title, u32 flags,
                               Ref<CopyFlowListener> listener) {
    closePauseQuestionsFor(id);
    DialogSlots::runner();
    dialog_ = StdDialog::create(parent, std::move(title), flags);
    DialogSlots::store(id, dialog_, std::move(listener));
}

MessageBuilder::MessageBuilder(DialogId id, const Ref<Frame>& parent, TextId title, u32 flags, bool withIcon) {
    closePauseQuestionsFor(id);
    DialogSlots::runner();
    dialog_ = StdDialog::create(parent, uiText(title), flags, withIcon);
    DialogSlots::store(id, dialog_, nullptr);
}

MessageBuilder::MessageBuilder(DialogId id, const Ref<Frame>& parent, TextId title, u32 flags,
                               Ref<CopyFlowListener> listener)
    : MessageBuilder(id, parent, uiText(title), flags, std::move(listener)) {}

MessageBuilder& MessageBuilder::style(u32 style) {
    dialog_->setStyle(style);
    return *this;
}

MessageBuilder& MessageBuilder::line(TextId text) { return line(uiText(text)); }

MessageBuilder& MessageBuilder::line(Ref<String> text) {
    // A null text still adds a line, so a missing resource leaves a blank line and the lines below
    // keep their places.
    dialog_->addText(text ? text : String::create());
    return *this;
}

MessageBuilder& MessageBuilder::bold(TextId text) { return bold(uiText(text)); }

MessageBuilder& MessageBuilder::bold(Ref<String> text) {
    dialog_->addFontText(text ? text : String::create(), UiFonts::bold());
    return *this;
}

MessageBuilder& MessageBuilder::empty() { return line(String::create()); }

MessageBuilder& MessageBuilder::coloured(Ref<String> text, Ref<WinFont> font, u32 colour) {
    dialog_->addColoredText(text ? text : String::create(), font, colour);
    return *this;
}

MessageBuilder& MessageBuilder::add(const Ref<Comp>& comp) {
    dialog_->add(comp);
    return *this;
}

MessageBuilder& MessageBuilder::button(TextId text) { return button(uiText(text)); }

MessageBuilder& MessageBuilder::button(Ref<String> text) {
    // The router knows buttons by number, so the order of these calls matters. A null text still
    // adds a button, which keeps the numbers of the later ones right.
    dialog_->addButton(text ? text : String::create());
    return *this;
}

Ref<StdDialog> MessageBuilder::show() {
    // The router is attached before the dialog opens, so no answer can come before there is
    // someone to receive it.
    dialog_->listeners()->add(DialogSlots::runner());
    dialog_->show();
    return dialog_;
}
