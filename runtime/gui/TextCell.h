#pragma once
// A value cell: a label on a white box with a thin frame, so that values stand out on
// coloured panels. setOption(1) right-aligns the value as in tables of figures.
#include "runtime/gui/Label.h"

class QRT_API TextCell : public Label {
public:
    static constexpr u32 kBox = 0xFFFFFF, kFrame = 0x06274E;
    static Ref<TextCell> create(Ref<String> text, Ref<WinFont> font = nullptr, u32 colour = 0);

private:
    TextCell() = default;
};
