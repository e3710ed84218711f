#pragma once
// Several lines of text in one font and colour, one below the other. Alignment codes:
// 1 left, 2 right, 3 centred, 7 justified (the words of every line but the last are
// spread over the label's width; a line of one word stays left).
#include <vector>

#include "runtime/gui/Comp.h"

class QRT_API MultiTextLabel : public Comp {
public:
    enum Align : u32 { Left = 1, Right = 2, Centre = 3, Justified = 7 };
    static Ref<MultiTextLabel> create(std::vector<Ref<String>> lines, Ref<WinFont> font = nullptr, u32 colour = 0,
                                      u32 align = Left);
    // The text cut into lines at each line feed.
    static Ref<MultiTextLabel> create(const Ref<String>& text, Ref<WinFont> font = nullptr, u32 colour = 0,
                                      u32 align = Left);
    void setLines(std::vector<Ref<String>> lines);
    const std::vector<Ref<String>>& lines() const noexcept { return lines_; }
    // The lines joined with line feeds.
    Ref<String> text() const override;
    void setAlign(u32 a) { align_ = a; repaint(); }
    u32 align() const noexcept { return align_; }
    void setColour(u32 rgb) { colour_ = rgb; repaint(); }

protected:
    MultiTextLabel() = default;
    void paintComponent(Graphics& g) override;
    Dim computePreferredSize() const override;

private:
    void drawJustified(Graphics& g, std::string_view line, s32 x, s32 y, s32 room);
    std::vector<Ref<String>> lines_;
    Ref<WinFont> font_;
    u32 colour_ = 0;
    u32 align_ = Left;
};
