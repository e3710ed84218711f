#pragma once
// A check button whose text wraps at word boundaries onto as many lines as it needs
// to stay within a width, so long option texts fit narrow columns in every language.
#include <vector>

#include "runtime/gui/CheckButton.h"

class WrapCheckButton : public CheckButton {
public:
    static Ref<WrapCheckButton> create(const Ref<String>& text, const Ref<WinFont>& font, u32 width, u32 colour,
                                       bool checked = false);
    // The colour of every line.
    void setColour(u32 rgb);
    const std::vector<Ref<Label>>& lines() const noexcept { return lines_; }
    // The whole text, as given.
    Ref<String> text() const override { return text_; }
    // The lines of text, each no wider than width unless a single word is.
    static std::vector<std::string> wrap(std::string_view text, const WinFont& font, u32 width);

private:
    WrapCheckButton() = default;
    std::vector<Ref<Label>> lines_;
    Ref<String> text_;
};
