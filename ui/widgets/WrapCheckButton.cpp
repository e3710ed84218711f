/*
 * Breaks a text greedily into lines and makes a check button whose content is a column with one
 * label per line. The labels are also kept in lines_ for setColour, and text_ keeps the unbroken
 * text.
 */
#include "ui/widgets/WrapCheckButton.h"

#include "runtime/gui/Layout.h"

std::vector<std::string> WrapCheckButton::wrap(std::string_view text, const WinFont& font, u32 width) {
    std::vector<std::string> out;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        std::string wider = line.empty() ? std::string(word) : line + " " + std::string(word);
        // The first word of a line is taken without measuring, so a word wider than the limit
        // stands whole on its own line.
        if (!line.empty() && font.textWidth(wider) > width) {
            out.push_back(std::move(line));
            line = std::string(word);
        } else {
            line = std::move(wider);
        }
        at = end + 1;
    }
    // An empty text still gives one empty line, so the button has at least one label.
    if (!line.empty() || out.empty()) out.push_back(std::move(line));
    return out;
}

Ref<WrapCheckButton> WrapCheckButton::create(const Ref<String>& text, const Ref<WinFont>& font, u32 width,
                                             u32 colour, bool checked) {
    Ref<WrapCheckButton> b(new WrapCheckButton());
    b->text_ = text ? text : str("");
    const Ref<Comp> column = Comp::create();
    column->setLayout(VLayout::create());
    // Without a font nothing can be measured, and the text stays on one line.
    const std::vector<std::string> lines =
        font ? wrap(sv(text), *font, width) : std::vector<std::string>{std::string(sv(text))};
    for (const std::string& l : lines) {
        const Ref<Label> label = Label::create(str(l), font, colour);
        label->setAlignment(1);
        b->lines_.push_back(label);
        column->add(label);
    }
    b->init(column, checked);
    return b;
}

void WrapCheckButton::setColour(u32 rgb) {
    for (const Ref<Label>& l : lines_) l->setColour(rgb);
}
