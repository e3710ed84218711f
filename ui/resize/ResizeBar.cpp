/*
 * Shows areas as a bar and moves space between them by mouse, keys or autoResize. Two lists hold
 * the same areas index for index: mbList_ in MB and pixList_ in pixels. setAreas, resetSizes and
 * autoResize set the MB sizes and have layoutPixels derive the widths; resizeArea goes the other
 * way, changing widths and then calling updateSizesFromPixels. Code that changes one list has to
 * bring the other into line before changed() repaints and calls the listener.
 */
#include "ui/resize/ResizeBar.h"

#include <algorithm>

#include "app/Resources.h"
#include "runtime/gui/Keyboard.h"
#include "runtime/io/StdIO.h"
#include "ui/widgets/UiFonts.h"

namespace {

constexpr u32 kBlack = 0x000000, kWhite = 0xFFFFFF, kGrey = 0xC0C0C0;
constexpr u32 kDarkGreen = 0x008000, kLightGreen = 0x00FF00;

CharPrinter& out() { return *StdIO::stdOutPrinter(); }

// a * b / c without overflow (a resizable volume's largest size is all ones); a
// quotient that does not fit is the largest value, a zero divisor gives 0.
u64 mulDiv(u64 a, u64 b, u64 c) {
    if (c == 0) return 0;
    const unsigned __int128 q = static_cast<unsigned __int128>(a) * b / c;
    return q > ~u64(0) ? ~u64(0) : static_cast<u64>(q);
}

// Stops at 0 where unsigned subtraction would wrap: minus(3, 5) is 0.
u64 minus(u64 a, u64 b) { return a > b ? a - b : 0; }

// The bar's component hands painting, sizes and input to the bar; it holds the bar
// weakly so the bar and its component do not keep each other alive.
class BarPainter : public Painter, public SizeProvider, public EventListener {
public:
    explicit BarPainter(ResizeBar* bar, u32 w, u32 h) : bar_(bar), w_(w), h_(h) {}
    void paint(Comp&, Graphics& g) override {
        if (Ref<ResizeBar> b = bar_.lock()) b->paint(g);
    }
    Dim preferredSize(const Comp&) override { return {static_cast<s32>(w_), static_cast<s32>(h_)}; }
    void onEvent(const Ref<Event>& e) override {
        if (Ref<ResizeBar> b = bar_.lock()) b->onMouse(e);
    }

private:
    WeakRef<ResizeBar> bar_;
    u32 w_, h_;
};

}  // namespace

Ref<ResizeArea> ResizeArea::create(u64 min, u64 newSize, u64 max, u64 cur, Ref<String> typeName, u32 kind,
                                   s32 areaIndex, Ref<String> label) {
    Ref<ResizeArea> a = makeRef<ResizeArea>();
    a->min = min;
    a->new_size = newSize;
    a->max = max;
    a->cur = cur;
    a->typeName = std::move(typeName);
    a->kind = kind;
    a->areaIndex = areaIndex;
    a->label = std::move(label);
    return a;
}

Ref<ResizeArea> ResizeArea::copy() const { return create(min, new_size, max, cur, typeName, kind, areaIndex, label); }

// Indexes 0 to 8 give '1' to '9'; from 9 on, adding 56 gives letters: 9 becomes 65, 'A', and 34
// becomes 'Z'. A negative index gives an empty text.
Ref<String> areaNumberText(s32 index) {
    if (index < 0) return String::create();
    const char c = index < 9 ? static_cast<char>('1' + index) : static_cast<char>(index + 56);
    return str(std::string(1, c));
}

Ref<ResizeBar> ResizeBar::create(u32 width, u32 height) {
    Ref<ResizeBar> bar(new ResizeBar(width, height));
    bar->comp_ = Comp::create();
    Ref<BarPainter> painter = makeRef<BarPainter>(bar.get(), width, height);
    bar->comp_->setPainter(painter);
    bar->comp_->setSizeProvider(painter);
    bar->comp_->addListener(painter);
    return bar;
}

ResizeBar::~ResizeBar() = default;

// Works on copies, so resizing leaves the caller's areas alone; a null list empties the bar. The
// listener is not told.
void ResizeBar::setAreas(const Ref<ResizeAreaList>& areas) {
    mbList_ = ResizeAreaList::create();
    pixList_ = ResizeAreaList::create();
    totalMb_ = 0;
    for (size_t i = 0; areas && i < areas->size(); ++i) {
        Ref<ResizeArea> m = (*areas)[i]->copy();
        // The incoming new_size becomes the starting size, which is what resetSizes returns to and
        // what autoResize reckons from.
        m->cur = m->new_size;
        totalMb_ += m->new_size;
        mbList_->append(m);
        // An empty partner keeps both lists the same length; layoutPixels fills it.
        pixList_->append(makeRef<ResizeArea>());
    }
    disabled_ = count() > kMaxAreas;
    layoutPixels();
    comp_->repaint();
}

// Works in two passes. The first scales every area to the full width and pins volumes that come
// out at kMinPixels or less; the second shares the remaining pixels among the others. If
// kMinPixels were 10, volumes of 10, 490 and 500 MB on 500 pixels would first give 5 for the
// smallest, which is raised to 10; the other two then split 490 pixels for 990 MB into 242 and
// 247.
void ResizeBar::layoutPixels() {
    const size_t n = count();
    if (n == 0) return;
    // One pixel of frame on each side and one line between neighbours: 3 areas in a width of 500
    // leave 496.
    const u64 usable = minus(width_, 2 + (n - 1));
    u64 remaining = usable, remainingMb = totalMb_;
    std::vector<bool> fixed(n, false);
    // Pixel sizes of area i out of px pixels for mb MB.
    auto compute = [&](size_t i, u64 px, u64 mb) {
        const ResizeArea& m = *(*mbList_)[i];
        ResizeArea& p = *(*pixList_)[i];
        p.new_size = mulDiv(m.new_size, px, mb);
        p.cur = mulDiv(m.cur, px, mb);
        p.min = m.new_size > 0 ? mulDiv(m.min, px, mb) : 0;
        p.max = m.new_size > 0 ? mulDiv(m.max, px, mb) : 0;
        p.min = std::max(p.min, kMinPixels);
        p.max = std::max(p.max, kMinPixels);
        p.kind = m.kind;
        p.typeName = m.typeName;
        p.label = m.label;
        p.areaIndex = m.areaIndex;
    };
    auto raiseNarrowVolume = [&](ResizeArea& p) {
        p.new_size = std::max(p.new_size, kMinPixels);
        // With min raised to new_size, shrink finds nothing to take from such a volume; max
        // follows so that it does not lie below min.
        p.min = std::max(p.min, p.new_size);
        p.max = std::max(p.max, p.min);
    };
    for (size_t i = 0; i < n; ++i) {
        compute(i, usable, totalMb_);
        ResizeArea& p = *(*pixList_)[i];
        if (p.kind != ResizeArea::kVolume) continue;
        if (p.new_size <= kMinPixels) {
            raiseNarrowVolume(p);
            fixed[i] = true;
            remaining = minus(remaining, kMinPixels);
            remainingMb = minus(remainingMb, (*mbList_)[i]->new_size);
        }
        p.cur = std::max(p.cur, p.min);
    }
    for (size_t i = 0; i < n; ++i) {
        if (fixed[i]) continue;
        compute(i, remaining, remainingMb);
        ResizeArea& p = *(*pixList_)[i];
        if (p.kind != ResizeArea::kVolume) continue;
        if (p.new_size < kMinPixels) raiseNarrowVolume(p);
        p.cur = std::max(p.cur, p.min);
    }
}

// Turns widths back into MB after a drag or key. Areas at their starting or smallest width get an
// exact known size; the others share the MB left over in proportion to their pixels. With 1000 MB
// in all, 300 of them fixed and two areas at 200 and 150 pixels, 700 MB split into 400 and 300.
void ResizeBar::updateSizesFromPixels() {
    const size_t n = count();
    u64 remainingMb = totalMb_, pixelSum = 0;
    std::vector<bool> fixed(n, false);
    for (size_t i = 0; i < n; ++i) {
        ResizeArea& m = *(*mbList_)[i];
        const ResizeArea& p = *(*pixList_)[i];
        // One pixel can stand for many MB, so scaling an untouched area would shift its size by
        // rounding.
        if (p.new_size == p.cur) {
            m.new_size = m.cur;
            fixed[i] = true;
        } else if (p.new_size == kMinPixels) {
            m.new_size = m.min;
            fixed[i] = true;
        }
        if (fixed[i])
            remainingMb = minus(remainingMb, m.new_size);
        else
            pixelSum += p.new_size;
    }
    for (size_t i = 0; i < n; ++i) {
        if (fixed[i]) continue;
        ResizeArea& m = *(*mbList_)[i];
        m.new_size = mulDiv((*pixList_)[i]->new_size, remainingMb, pixelSum);
        m.new_size = std::max(std::min(m.new_size, m.max), m.min);
    }
}

// Follows the same steps as paint: areas start at 1, each visible one is followed by a one-pixel
// line, and empty ones take no room. Widths 100, 0 and 50 cover x from 1 to 100 and 102 to 151; x
// = 101 hits the line and gives -1.
s32 ResizeBar::hitTest(s32 x, s32) const {
    s64 start = 1;
    for (size_t i = 0; i < count(); ++i) {
        const u64 w = (*pixList_)[i]->new_size;
        if (x >= start && static_cast<u64>(x - start) < w) return static_cast<s32>(i);
        if (w > 0) start += static_cast<s64>(w) + 1;
    }
    return -1;
}

void ResizeBar::select(s32 index) {
    selected_ = index;
    comp_->repaint();
}

void ResizeBar::changed() {
    comp_->repaint();
    if (listener_) listener_->onChange();
}

void ResizeBar::resetSizes() {
    for (const Ref<ResizeArea>& m : *mbList_) m->new_size = m->cur;
    layoutPixels();
    changed();
}

// Gives all gap and free space to the areas that can still grow, in proportion to cur, and starts
// from cur so that earlier drags are dropped. With 300 MB available and volumes of 100 and 200,
// they grow to 200 and 400; if the first has a max of 150, the 50 it cannot take go to the last
// free space.
void ResizeBar::autoResize() {
    out().print("autoResize").eol();
    dumpSizes();
    u64 available = 0, totalCurrent = 0, growable = 0;
    for (const Ref<ResizeArea>& m : *mbList_) {
        if (m->kind == ResizeArea::kGap || m->kind == ResizeArea::kFreeSpace) {
            available += m->cur;
        } else {
            totalCurrent += m->cur;
            if (m->max > m->cur) growable += m->cur;
        }
    }
    out().print("available = ").print(available).eol();
    out().print("totalCurrent = ").print(totalCurrent).eol();
    if (totalCurrent != 0) {
        u64 sum = 0;
        for (size_t i = 0; i < count(); ++i) {
            ResizeArea& m = *(*mbList_)[i];
            if (m.kind == ResizeArea::kGap || m.kind == ResizeArea::kFreeSpace)
                m.new_size = 0;
            else if (m.max > m.cur)
                m.new_size = std::min(m.max, m.cur + mulDiv(m.cur, available, growable));
            else
                m.new_size = m.cur;
            out().print("new new_size for element ").print(static_cast<u64>(i)).print(" = ").print(m.new_size).eol();
            sum += m.new_size;
        }
        // Left over by max limits and rounding down. Only a kFreeSpace area receives it, not a
        // kGap.
        const u64 rest = minus(totalMb_, sum);
        for (size_t i = count(); rest > 0 && i-- > 0;) {
            if ((*mbList_)[i]->kind != ResizeArea::kFreeSpace) continue;
            (*mbList_)[i]->new_size += rest;
            break;
        }
    }
    out().print("After Resize, pix old").eol();
    dumpSizes();
    layoutPixels();
    out().print("After Resize, pix new").eol();
    dumpSizes();
    changed();
}

// Widens the area by at most delta, limited first by its max and then by the free pixels
// elsewhere: at 100 pixels with a max of 140 and 25 free, 60 becomes 40 and then 25. False means
// nothing changed.
bool ResizeBar::grow(size_t index, u64 delta) {
    ResizeArea& p = *(*pixList_)[index];
    delta = std::min(delta, minus(p.max, p.new_size));
    u64 free = 0;
    for (size_t i = 0; i < count(); ++i)
        if (i != index && (*pixList_)[i]->kind == ResizeArea::kFreeSpace) free += (*pixList_)[i]->new_size;
    delta = std::min(delta, free);
    if (delta == 0) return false;
    p.new_size += delta;
    // Take from the free space after the area, nearest first, then before it from the first.
    std::vector<size_t> order;
    for (size_t i = index + 1; i < count(); ++i) order.push_back(i);
    for (size_t i = 0; i < index; ++i) order.push_back(i);
    for (size_t i : order) {
        ResizeArea& f = *(*pixList_)[i];
        if (f.kind != ResizeArea::kFreeSpace) continue;
        const u64 take = std::min(delta, f.new_size);
        f.new_size -= take;
        delta -= take;
        if (delta == 0) break;
    }
    return true;
}

// Hands the pixels to the last free space in the list, however far away, and stops at min. The
// area is not touched until a receiver is found, so the sum of the widths stays the same.
bool ResizeBar::shrink(size_t index, u64 amount) {
    ResizeArea& p = *(*pixList_)[index];
    amount = std::min(amount, minus(p.new_size, p.min));
    if (amount == 0) return false;
    for (size_t i = count(); i-- > 0;) {
        if (i == index || (*pixList_)[i]->kind != ResizeArea::kFreeSpace) continue;
        p.new_size -= amount;
        (*pixList_)[i]->new_size += amount;
        return true;
    }
    out().print("Resize: no free space to give to").eol();
    return false;
}

// Common way in for drags and keys: a positive delta in pixels widens, a negative one narrows.
// When nothing could move, the MB sizes are not recomputed and the listener is not called.
void ResizeBar::resizeArea(s32 index, s64 delta) {
    if (disabled_ || index < 0 || static_cast<size_t>(index) >= count()) return;
    dumpSizes();
    const size_t i = static_cast<size_t>(index);
    // The last area in the list cannot be resized, whatever its kind.
    if (delta == 0 || i + 1 == count()) return;
    const bool done = delta > 0 ? grow(i, static_cast<u64>(delta)) : shrink(i, static_cast<u64>(-delta));
    if (!done) return;
    // Comes before changed() so that the listener already finds the new MB sizes.
    updateSizesFromPixels();
    changed();
    dumpSizes();
}

void ResizeBar::dumpSizes() const {
    out().print("Dump Sizes of ResizeDialog").eol();
    auto dump = [](const Ref<ResizeAreaList>& list, const char* prefix) {
        const std::string p = prefix;
        for (size_t i = 0; i < list->size(); ++i) {
            const ResizeArea& a = *(*list)[i];
            out().print(p + " index = ").print(static_cast<u64>(i)).eol();
            out().print(p + " name = ").print(a.label).eol();
            out().print(p + " min = ").print(a.min).eol();
            out().print(p + " max = ").print(a.max).eol();
            out().print(p + " cur = ").print(a.cur).eol();
            out().print(p + " new = ").print(a.new_size).eol();
            out().eol();
        }
    };
    dump(pixList_, "pix");
    dump(mbList_, "mb");
}

void ResizeBar::paint(Graphics& g) {
    const s32 h = static_cast<s32>(height_);
    if (disabled_) {
        g.drawRect(0, 0, static_cast<s32>(width_), h, kBlack);
        const Ref<WinFont> font = UiFonts::normal();
        const s32 lineH = static_cast<s32>(font->height());
        s32 y = (h - 2 * lineH) / 2;
        for (TextId id : {TXT_RESIZE_TOO_MANY_1, TXT_RESIZE_TOO_MANY_2}) {
            const std::string_view t = sv(uiText(id));
            g.drawText(*font, t, (static_cast<s32>(width_) - static_cast<s32>(font->textWidth(t))) / 2, y, kBlack);
            y += lineH;
        }
        return;
    }
    const Ref<WinFont> font = UiFonts::normal();
    s32 x = 1;
    for (size_t i = 0; i < count(); ++i) {
        const ResizeArea& p = *(*pixList_)[i];
        const ResizeArea& m = *(*mbList_)[i];
        const s32 w = static_cast<s32>(std::min<u64>(p.new_size, width_));
        const bool free = p.kind == ResizeArea::kFreeSpace;
        const bool sel = selected_ == static_cast<s32>(i);
        // In a grown area dark marks the starting size and light the growth; free space and
        // volumes at their max use one colour.
        u32 dark = kDarkGreen, light = kLightGreen;
        if (free) {
            dark = light = kWhite;
        } else if (m.new_size == m.max) {
            dark = light = kBlack;
        }
        if (w > 4) {
            g.drawRect(x, 1, w, h - 2, kBlack);
            if (p.new_size >= p.cur && p.new_size > kMinPixels) {
                g.fillRect(x + 1, 2, w - 2, h - 4, light);
                // Laid over the light fill: cur 100 and new_size 130 give 128 light pixels, 98 of
                // them covered, so 30 stay light. The test keeps the width positive.
                if (p.cur > 3) g.fillRect(x + 1, 2, static_cast<s32>(std::min<u64>(p.cur, width_)) - 2, h - 4, dark);
            } else {
                g.fillRect(x + 1, 2, w - 2, h - 4, dark);
            }
            if (sel) g.drawRect(x + 1, 2, w - 2, h - 4, kBlack);
        } else if (w > 0) {
            g.fillRect(x, 1, w, h - 2, sel ? kBlack : kGrey);
        }
        if (w <= 0) continue;
        // The number is the list position, so volume, free space, volume are marked 1 and 3.
        if (!free)
            g.drawText(*font, sv(areaNumberText(static_cast<s32>(i))), x + 3,
                       (h - static_cast<s32>(font->height())) / 2, kWhite);
        if (i + 1 < count()) g.drawLine(x + w, 1, x + w, h - 2, kWhite);
        x += w + 1;
    }
}

void ResizeBar::onMouse(const Ref<Event>& e) {
    if (disabled_) return;
    if (Ref<MouseEv> me = MouseEv::cast(e)) {
        switch (me->type()) {
            case MouseEv::Press:
                out().print("Resize: Press Event").eol();
                if (me->button() != 0) return;
                comp_->requestFocus();
                // A press beside all areas selects -1, which resizeArea ignores.
                select(hitTest(me->x(), me->y()));
                lastX_ = me->x();
                out().print(" press x  = ").print(me->x()).eol();
                cursor_ = selected_;
                if (listener_) listener_->onChange();
                me->consume();
                return;
            case MouseEv::Drag: {
                out().print("Resize: Drag Event").eol();
                if (me->button() != 0) return;
                // Limits a jump to kMaxDragStep; lastX_ still takes the real position, so the
                // cut-off part is not made up later.
                const s64 dx = std::clamp<s64>(static_cast<s64>(me->x()) - lastX_, -kMaxDragStep, kMaxDragStep);
                lastX_ = me->x();
                out().print(" drag x  = ").print(me->x()).eol();
                out().print(" dif x  = ").print(dx).eol();
                if (!dragLocked_) resizeArea(cursor_, dx);
                me->consume();
                return;
            }
            case MouseEv::Release:
                out().print("Resize: Release Event").eol();
                // Unlocked here so that the next press-and-drag resizes.
                dragLocked_ = false;
                return;
            default:
                return;
        }
    }
    Ref<KeyEv> ke = KeyEv::cast(e);
    if (!ke || ke->type() != KeyEv::Pressed) return;
    switch (ke->code()) {
        case KeyCode::Left:
        case KeyCode::Right:
            // Stops at both ends; after a press outside the areas cursor_ is -1 and Right starts
            // at 0.
            if (ke->code() == KeyCode::Left && cursor_ > 0) --cursor_;
            if (ke->code() == KeyCode::Right && static_cast<size_t>(cursor_ + 1) < count()) ++cursor_;
            select(cursor_);
            ke->consume();
            if (listener_) listener_->onChange();
            return;
        case KeyCode::Plus:
            resizeArea(selected_, 1);
            ke->consume();
            return;
        case KeyCode::Minus:
            resizeArea(selected_, -1);
            ke->consume();
            return;
        default:
            return;
    }
}
