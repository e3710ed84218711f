/*
 * Sets up a Label as an unfocusable framed box; a null font becomes the normal one, and Label does
 * the rest.
 */
#include "runtime/gui/TextCell.h"

Ref<TextCell> TextCell::create(Ref<String> text, Ref<WinFont> font, u32 colour) {
    Ref<TextCell> c(new TextCell);
    c->setText(std::move(text));
    c->setFont(font ? std::move(font) : WinFont::normal());
    c->setColour(colour);
    c->setFocusable(false);
    c->setBackground(kBox);
    c->setBorder(1, BorderSide::All, kFrame);
    c->setInsets({4, 2, 4, 2});
    return c;
}
