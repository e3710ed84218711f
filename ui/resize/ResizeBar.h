#pragma once
// The bar of the partition resize dialog: the areas of a medium (volumes and free
// space) side by side in proportion to their sizes. The user selects an area with the
// mouse or the Left and Right keys and grows or shrinks it against the free space one
// pixel at a time (Plus, Minus, or a drag with the first button). Every area is kept
// twice: in MB (the sizes that count) and in pixels (what is drawn and edited); the two
// are converted into each other after every change. Event thread only.
#include "runtime/core/Containers.h"
#include "runtime/gui/Comp.h"

// One area of the bar; all sizes of one record are in one unit (MB or pixels).
class ResizeArea : public virtual Object {
public:
    static constexpr u32 kVolume = 1, kGap = 2, kFreeSpace = 3;

    static Ref<ResizeArea> create(u64 min, u64 newSize, u64 max, u64 cur, Ref<String> typeName, u32 kind,
                                  s32 areaIndex, Ref<String> label);
    Ref<ResizeArea> copy() const;

    u64 min = 0;       // smallest allowed size
    u64 new_size = 0;  // size chosen now
    u64 max = 0;       // largest allowed size
    u64 cur = 0;       // size at the start (the reference for "unchanged")
    Ref<String> typeName;
    u32 kind = kVolume;
    s32 areaIndex = -1;  // index in the owner's list, -1 for none
    Ref<String> label;   // may be null
};
using ResizeAreaList = TList<Ref<ResizeArea>>;

// Told after every selection or size change.
class ResizeBarListener : public virtual Object {
public:
    virtual void onChange() = 0;
};

// "1" to "9" for the indexes 0 to 8, then "A", "B", ... (the character index + 56).
Ref<String> areaNumberText(s32 index);

class ResizeBar : public virtual Object {
public:
    static constexpr u32 kMaxAreas = 32;
    static constexpr u64 kMinPixels = 10;  // narrowest a volume is drawn
    static constexpr s64 kMaxDragStep = 1024;

    static Ref<ResizeBar> create(u32 width, u32 height);
    ~ResizeBar() override;

    // Takes copies of the areas (MB) with their cur set to their new_size.
    void setAreas(const Ref<ResizeAreaList>& areas);
    const Ref<ResizeAreaList>& mbAreas() const noexcept { return mbList_; }
    const Ref<ResizeAreaList>& pixelAreas() const noexcept { return pixList_; }
    // The area that holds x (y is not used), -1 on a separator, the border or past the end.
    s32 hitTest(s32 x, s32 y) const;
    void select(s32 index);
    s32 selectedIndex() const noexcept { return selected_; }
    void setListener(Ref<ResizeBarListener> listener) { listener_ = std::move(listener); }
    // Every area back to its size at the start.
    void resetSizes();
    // Spreads the free space over the growable volumes in proportion to their sizes.
    void autoResize();
    // Grows (delta > 0) or shrinks the area by delta pixels against the free space.
    void resizeArea(s32 index, s64 delta);
    void dumpSizes() const;
    bool isDisabled() const noexcept { return disabled_; }

    // A drag resizes only while this is clear; a release clears it.
    void setDragLocked(bool locked) noexcept { dragLocked_ = locked; }
    bool isDragLocked() const noexcept { return dragLocked_; }

    const Ref<Comp>& comp() const noexcept { return comp_; }
    void paint(Graphics& g);
    void onMouse(const Ref<Event>& e);

private:
    ResizeBar(u32 width, u32 height) : width_(width), height_(height) {}
    void layoutPixels();
    void updateSizesFromPixels();
    void changed();
    bool grow(size_t index, u64 delta);
    bool shrink(size_t index, u64 amount);
    size_t count() const { return mbList_ ? mbList_->size() : 0; }

    Ref<Comp> comp_;
    u32 width_, height_;
    bool dragLocked_ = true;
    bool disabled_ = false;
    Ref<ResizeBarListener> listener_;
    s32 cursor_ = 0;
    s32 lastX_ = 0;
    u64 totalMb_ = 0;
    Ref<ResizeAreaList> pixList_ = ResizeAreaList::create();
    Ref<ResizeAreaList> mbList_ = ResizeAreaList::create();
    s32 selected_ = 0;
};
