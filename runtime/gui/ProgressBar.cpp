/*
 * Keeps a value clamped to a range and paints the matching share of the bar's inside. Setters that
 * change the state repaint, and filledWidth derives the pixels from the current bounds.
 */
#include "runtime/gui/ProgressBar.h"

#include <algorithm>

Ref<ProgressBar> ProgressBar::create(s32 height, Dim blocks, Dim inset, u32 style) {
    Ref<ProgressBar> p(new ProgressBar);
    // Leaves at least 3 pixels for the fill: an inset of 4 raises a height of 8 to 11.
    p->height_ = std::max(height, 2 * inset.h + 3);
    p->blocks_ = blocks;
    p->inset_ = inset;
    p->style_ = style;
    p->setFocusable(false);
    return p;
}

void ProgressBar::setRange(s64 minimum, s64 maximum) {
    min_ = minimum;
    // A maximum below the minimum collapses the range, as std::clamp needs ordered bounds.
    max_ = std::max(minimum, maximum);
    value_ = std::clamp(value_, min_, max_);
    repaint();
}

void ProgressBar::setValue(s64 v) {
    v = std::clamp(v, min_, max_);
    if (v == value_) return;
    value_ = v;
    repaint();
}

s32 ProgressBar::filledWidth() const {
    const s64 inner = std::max<s64>(0, bounds().w - 2 * inset_.w);
    // An empty range would divide by zero.
    if (max_ == min_) return 0;
    // Multiplying first keeps precision: 196 pixels at 25 of 100 give 49.
    return static_cast<s32>(inner * (value_ - min_) / (max_ - min_));
}

Dim ProgressBar::computePreferredSize() const { return {200, height_}; }

void ProgressBar::paintComponent(Graphics& g) {
    const s32 w = bounds().w, h = bounds().h;
    g.fillRoundRect(0, 0, w, h, 3, kTrough);
    g.drawRoundRect(0, 0, w, h, 3, kFrame);
    const s32 fill = filledWidth(), fh = h - 2 * inset_.h;
    if (fill <= 0 || fh <= 0) return;
    g.push(0, 0, {inset_.w, inset_.h, fill, fh});
    // A positive block width keeps the loop advancing when the gap is 0; otherwise the fill is
    // solid.
    if (style_ == 1 && blocks_.h > 0) {
        for (s32 x = inset_.w; x < inset_.w + fill; x += blocks_.h + blocks_.w)
            g.fillRect(x, inset_.h, blocks_.h, fh, kFill);
    } else {
        g.fillRect(inset_.w, inset_.h, fill, fh, kFill);
    }
    g.pop();
}
