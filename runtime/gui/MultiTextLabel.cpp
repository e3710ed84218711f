/*
 * Holds text as a list of lines and draws them one font height apart. Both create functions lead
 * to setLines, which keeps the list free of null entries so that the text, measuring and painting
 * code can use each line unchecked. Painting places a line by its alignment or hands it to
 * drawJustified.
 */
#include "runtime/gui/MultiTextLabel.h"

#include <string>

Ref<MultiTextLabel> MultiTextLabel::create(std::vector<Ref<String>> lines, Ref<WinFont> font, u32 colour,
                                           u32 align) {
    Ref<MultiTextLabel> l(new MultiTextLabel);
    l->font_ = font ? std::move(font) : WinFont::normal();
    l->colour_ = colour;
    l->align_ = align;
    l->setFocusable(false);
    l->setLines(std::move(lines));
    return l;
}

Ref<MultiTextLabel> MultiTextLabel::create(const Ref<String>& text, Ref<WinFont> font, u32 colour, u32 align) {
    std::vector<Ref<String>> lines;
    std::string_view rest = text ? text->view() : std::string_view();
    // Empty parts are kept: "a\nb\n" gives "a", "b" and an empty line, and null or empty text
    // gives one empty line. This lets text() join the lines back into the same string.
    while (true) {
        const size_t nl = rest.find('\n');
        lines.push_back(str(rest.substr(0, nl)));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return create(std::move(lines), std::move(font), colour, align);
}

void MultiTextLabel::setLines(std::vector<Ref<String>> lines) {
    for (auto& l : lines)
        if (!l) l = String::create();
    lines_ = std::move(lines);
    invalidate();
    repaint();
}

Ref<String> MultiTextLabel::text() const {
    std::string all;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (i) all += '\n';
        all += lines_[i]->view();
    }
    return str(all);
}

Dim MultiTextLabel::computePreferredSize() const {
    s32 w = 0;
    const s32 lineH = font_ ? static_cast<s32>(font_->height()) : 0;
    for (const auto& l : lines_)
        if (font_) w = std::max(w, static_cast<s32>(font_->textWidth(l)));
    return {w + insets().horizontal(), lineH * static_cast<s32>(lines_.size()) + insets().vertical()};
}

void MultiTextLabel::paintComponent(Graphics& g) {
    if (!font_) return;
    const s32 room = bounds().w - insets().horizontal();
    const s32 lineH = static_cast<s32>(font_->height());
    s32 y = insets().top;
    for (size_t i = 0; i < lines_.size(); ++i, y += lineH) {
        const std::string_view line = lines_[i]->view();
        const s32 tw = static_cast<s32>(font_->textWidth(line));
        s32 x = insets().left;
        // The last line is not spread; it matches neither test below and so stays at the left
        // inset.
        if (align_ == Justified && i + 1 < lines_.size()) {
            drawJustified(g, line, x, y, room);
            continue;
        }
        if (align_ == Right) x += room - tw;
        else if (align_ == Centre) x += (room - tw) / 2;
        g.drawText(*font_, line, x, y, colour_);
    }
}

// Words keep their order; the space left over after the words and one space between
// each pair is shared out over the gaps, the first gaps taking one pixel more.
void MultiTextLabel::drawJustified(Graphics& g, std::string_view line, s32 x, s32 y, s32 room) {
    // Splitting at runs of spaces drops leading, trailing and repeated ones, so the original
    // spacing does not affect the result.
    std::vector<std::string_view> words;
    for (size_t p = 0; p < line.size();) {
        while (p < line.size() && line[p] == ' ') ++p;
        size_t e = p;
        while (e < line.size() && line[e] != ' ') ++e;
        if (e > p) words.push_back(line.substr(p, e - p));
        p = e;
    }
    if (words.size() < 2) {
        if (!words.empty()) g.drawText(*font_, words[0], x, y, colour_);
        return;
    }
    s32 inkW = 0;
    for (auto w : words) inkW += static_cast<s32>(font_->textWidth(w));
    const s32 gaps = static_cast<s32>(words.size()) - 1;
    // The lower bound keeps one space per gap when the words do not fit, and the line then runs
    // past the room. Example: room 100 and three words totalling 79 leave 21 for 2 gaps.
    const s32 spare = std::max(room - inkW, gaps * static_cast<s32>(font_->advance(' ')));
    for (s32 i = 0; i <= gaps; ++i) {
        x += g.drawText(*font_, words[static_cast<size_t>(i)], x, y, colour_);
        // The remainder goes out one pixel at a time from the left: 21 over 2 gaps gives 11, then
        // 10.
        if (i < gaps) x += spare / gaps + (i < spare % gaps ? 1 : 0);
    }
}
