// The resize bar: MB to pixels and back, automatic spreading, growing and shrinking
// against the free space, the 32-area limit, selection by mouse and keys, drags.
#include "runtime/gui/Keyboard.h"
#include "ui/resize/ResizeBar.h"
#include "ui/tests/UiTestKit.h"

namespace {

using uitest::UiTest;

constexpr u64 kGrows = ~u64(0) >> 11;  // a resizable volume's largest size in MB

struct Mb {
    u32 kind;
    u64 size;
    u64 max;  // 0: as large as the size
};

// The start size serves as the smallest and the current size too, so a volume can give back just
// what it has gained before. i counts free spaces as well: in {F, V} the volume is VOL1 with index
// 1, while a free space gets -1.
Ref<ResizeAreaList> areasOf(std::initializer_list<Mb> list) {
    Ref<ResizeAreaList> areas = ResizeAreaList::create();
    s32 i = 0;
    for (const Mb& a : list) {
        const u64 max = a.max ? a.max : a.size;
        areas->append(ResizeArea::create(a.size, a.size, max, a.size, str(a.kind == ResizeArea::kFreeSpace ? "RAW" : "FAT"),
                                         a.kind, a.kind == ResizeArea::kFreeSpace ? -1 : i, str("VOL" + std::to_string(i))));
        ++i;
    }
    return areas;
}

std::vector<u64> sizes(const Ref<ResizeAreaList>& list) {
    std::vector<u64> out;
    for (const Ref<ResizeArea>& a : *list) out.push_back(a->new_size);
    return out;
}

// Counts changes of the selection as well as of the sizes, since the bar reports both through
// onChange().
class CountingListener : public ResizeBarListener {
public:
    void onChange() override { ++calls; }
    int calls = 0;
};

class ResizeBarTest : public UiTest {
protected:
    // A bar of the dialog's size at (20, 20) of the main window.
    Ref<ResizeBar> barWith(const Ref<ResizeAreaList>& areas) {
        AppLock lock;
        Ref<ResizeBar> bar = ResizeBar::create(400, 32);
        // The areas are set before the listener, so filling the bar is not counted.
        bar->setAreas(areas);
        bar->setListener(counter);
        main->content()->add(bar->comp());
        bar->comp()->setBounds({20, 20, 400, 32});
        return bar;
    }
    Ref<CountingListener> counter = makeRef<CountingListener>();
};

constexpr u32 V = ResizeArea::kVolume, F = ResizeArea::kFreeSpace;

TEST_F(ResizeBarTest, AutomaticSpreadingIsProportionalAndLeavesTheRestToTheFreeSpace) {
    struct Case {
        const char* name;
        std::initializer_list<Mb> areas;
        std::vector<u64> want;
    };
    // Second row traced: of 501 MB the volumes get 100/400 and 300/400, that is 125.25 and 375.75;
    // the fractions are dropped and the missing 1 MB stays free. In the last row the limit of 150
    // leaves 250 of 400 MB.
    const Case cases[] = {
        {"one volume takes all", {{V, 1000, kGrows}, {F, 3000, 0}}, {4000, 0}},
        {"integer quotients, rest to the free space", {{V, 100, kGrows}, {V, 300, kGrows}, {F, 101, 0}}, {125, 375, 1}},
        {"a volume that cannot grow keeps its size", {{V, 100, 0}, {V, 300, kGrows}, {F, 100, 0}}, {100, 400, 0}},
        {"a growable volume stops at its largest size", {{V, 100, 150}, {F, 300, 0}}, {150, 250}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<ResizeBar> bar = barWith(areasOf(c.areas));
        AppLock lock;
        bar->autoResize();
        EXPECT_EQ(sizes(bar->mbAreas()), c.want);
        // Keeping the sizes gives every area its size at the start again.
        bar->resetSizes();
        std::vector<u64> start;
        for (const Mb& a : c.areas) start.push_back(a.size);
        EXPECT_EQ(sizes(bar->mbAreas()), start);
        main->content()->remove(bar->comp());
    }
}

// 386 * 1000 / 4000 = 96.5 and 386 * 3000 / 4000 = 289.5 are cut to 96 and 289, so one pixel of
// the 396 stays unused. The 396 are the 400 of the bar less two border pixels and two separators.
TEST_F(ResizeBarTest, NarrowVolumesAreDrawnTenPixelsWideAndTheOthersShareTheRest) {
    Ref<ResizeBar> bar = barWith(areasOf({{V, 1, kGrows}, {V, 1000, kGrows}, {F, 3000, 0}}));
    // 396 usable pixels: the 1 MB volume is fixed at 10, the others share 386 for 4000 MB.
    EXPECT_EQ(sizes(bar->pixelAreas()), (std::vector<u64>{10, 96, 289}));
    EXPECT_EQ((*bar->pixelAreas())[0]->min, 10u);
    AppLock lock;
    bar->autoResize();
    EXPECT_EQ((*bar->pixelAreas())[0]->new_size, 10u);
    // Of 4001 MB the spread gives the volumes 3 and 3997; the 1 MB left is less than a pixel's
    // worth.
    EXPECT_EQ((*bar->pixelAreas())[2]->new_size, 0u);
}

// With 395 usable pixels for 395 MB one pixel is one MB.
TEST_F(ResizeBarTest, GrowingTakesFromTheFreeSpaceAfterNearestFirstThenBeforeFromTheFirst) {
    Ref<ResizeBar> bar = barWith(areasOf({{F, 100, 0}, {V, 95, kGrows}, {F, 50, 0}, {F, 150, 0}}));
    ASSERT_EQ(sizes(bar->pixelAreas()), (std::vector<u64>{100, 95, 50, 150}));
    AppLock lock;
    // The 120 come from the area behind, 50, and then 70 of the last one's 150.
    bar->resizeArea(1, 120);
    EXPECT_EQ(sizes(bar->pixelAreas()), (std::vector<u64>{100, 215, 0, 80}));
    EXPECT_EQ((*bar->mbAreas())[1]->new_size, 215u);
    // 80 are left behind the volume, and the missing 20 come from the free space before it.
    bar->resizeArea(1, 100);
    EXPECT_EQ(sizes(bar->pixelAreas()), (std::vector<u64>{80, 315, 0, 0}));
    bar->resizeArea(1, 1000);  // no more than the free space holds
    EXPECT_EQ(sizes(bar->pixelAreas()), (std::vector<u64>{0, 395, 0, 0}));
    EXPECT_EQ(counter->calls, 3);
    // A shrink gives to the last free-space area; it stops at the volume's smallest size.
    bar->resizeArea(1, -50);
    EXPECT_EQ(sizes(bar->pixelAreas()), (std::vector<u64>{0, 345, 0, 50}));
    // From 345 down to the smallest size 95 frees 250, which the last area adds to its 50.
    bar->resizeArea(1, -1000);
    EXPECT_EQ(sizes(bar->pixelAreas()), (std::vector<u64>{0, 95, 0, 300}));
    EXPECT_EQ((*bar->mbAreas())[1]->new_size, 95u);
    const int calls = counter->calls;
    bar->resizeArea(1, -1);  // at its smallest: nothing
    bar->resizeArea(3, 5);   // the last area: nothing
    bar->resizeArea(-1, 5);  // nothing selected
    EXPECT_EQ(sizes(bar->pixelAreas()), (std::vector<u64>{0, 95, 0, 300}));
    EXPECT_EQ(counter->calls, calls);
}

TEST_F(ResizeBarTest, AShrinkWithNoFreeSpaceToGiveToIsRefused) {
    Ref<ResizeBar> bar = barWith(areasOf({{V, 100, kGrows}, {V, 296, kGrows}}));
    AppLock lock;
    // Without a free-space area there is nothing to give or take, so both calls leave the MB sizes
    // and the listener's count alone.
    bar->resizeArea(0, 10);  // nothing to take either
    const std::vector<u64> before = sizes(bar->pixelAreas());
    bar->resizeArea(0, -5);
    EXPECT_EQ(sizes(bar->pixelAreas()), before);
    EXPECT_EQ(sizes(bar->mbAreas()), (std::vector<u64>{100, 296}));
    EXPECT_EQ(counter->calls, 0);
}

TEST_F(ResizeBarTest, MoreThanThirtyTwoAreasDisableTheBar) {
    // Both sides of the limit: n - 1 volumes and one free space make 32 or 33 areas.
    for (u32 n : {32u, 33u}) {
        SCOPED_TRACE(n);
        Ref<ResizeAreaList> areas = ResizeAreaList::create();
        for (u32 i = 0; i + 1 < n; ++i)
            areas->append(ResizeArea::create(10, 10, kGrows, 10, str("FAT"), V, s32(i), nullptr));
        areas->append(ResizeArea::create(100, 100, 100, 100, str("RAW"), F, -1, nullptr));
        Ref<ResizeBar> bar = barWith(areas);
        EXPECT_EQ(bar->isDisabled(), n > 32);
        {
            AppLock lock;
            bar->resizeArea(0, 3);
        }
        EXPECT_EQ((*bar->mbAreas())[0]->new_size == 10, n > 32);
        // The bar starts at (20, 20), so this is its x 2, inside the first area. Selecting works
        // on a disabled bar too.
        ui->clickAt(22, 30);
        EXPECT_EQ(bar->selectedIndex(), 0);
        AppLock lock;
        main->content()->remove(bar->comp());
    }
}

TEST_F(ResizeBarTest, AreaNumbersRunFromOneToNineThenFromA) {
    // Index 9 gives A, so 31, the last area of a full bar, is 22 letters further on: W.
    const std::pair<s32, const char*> cases[] = {{0, "1"}, {8, "9"}, {9, "A"}, {10, "B"}, {31, "W"}};
    for (const auto& [index, want] : cases) EXPECT_EQ(sv(areaNumberText(index)), want) << index;
}

TEST_F(ResizeBarTest, HitTestSkipsSeparatorsTheBorderAndEmptyAreas) {
    Ref<ResizeBar> bar = barWith(areasOf({{F, 100, 0}, {V, 95, kGrows}, {F, 50, 0}, {F, 150, 0}}));
    // x 0 and 399 are the border and one separator follows each area but the last: the widths 100,
    // 95, 50 and 150 give the ranges 1-100, 102-196, 198-247 and 249-398.
    const std::pair<s32, s32> cases[] = {{0, -1}, {1, 0}, {100, 0}, {101, -1}, {102, 1}, {196, 1}, {197, -1},
                                         {198, 2}, {248, -1}, {249, 3}, {398, 3}, {399, -1}};
    for (const auto& [x, want] : cases) EXPECT_EQ(bar->hitTest(x, 5), want) << x;
    AppLock lock;
    bar->resizeArea(1, 1000);  // every free-space area is now 0 pixels wide
    // The empty area in front takes no separator either, so the 395 pixels of the volume start
    // right at x 1 and end at 395.
    EXPECT_EQ(bar->hitTest(1, 5), 1);
    EXPECT_EQ(bar->hitTest(395, 5), 1);
    EXPECT_EQ(bar->hitTest(396, 5), -1);
}

TEST_F(ResizeBarTest, KeysMoveTheSelectionAndGrowOrShrinkOnePixelAtATime) {
    Ref<ResizeBar> bar = barWith(areasOf({{F, 100, 0}, {V, 95, kGrows}, {F, 50, 0}, {F, 150, 0}}));
    {
        AppLock lock;
        bar->comp()->requestFocus();
    }
    ASSERT_TRUE(ui->pressCode(KeyCode::Left));  // stays on the first area
    EXPECT_EQ(bar->selectedIndex(), 0);
    ASSERT_TRUE(ui->pressCode(KeyCode::Right));
    EXPECT_EQ(bar->selectedIndex(), 1);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ui->pressCode(KeyCode::Plus));
    ASSERT_TRUE(ui->pressCode(KeyCode::Minus));
    // Three presses of Plus and one of Minus: the growth comes from the next free space, 50 to 47,
    // but the shrink goes to the last, 150 to 151.
    EXPECT_EQ(sizes(bar->pixelAreas()), (std::vector<u64>{100, 97, 47, 151}));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(ui->pressCode(KeyCode::Right));
    EXPECT_EQ(bar->selectedIndex(), 3);
    // The arrow keys report a change even when the selection cannot move: Left at the first area,
    // and three of the five Right presses at the last.
    EXPECT_EQ(counter->calls, 2 + 4 + 5);
}

TEST_F(ResizeBarTest, APressSelectsAndADragResizesOnceTheFirstReleaseUnlockedIt) {
    Ref<ResizeBar> bar = barWith(areasOf({{V, 100, kGrows}, {F, 297, 0}}));
    ASSERT_EQ(sizes(bar->pixelAreas()), (std::vector<u64>{100, 297}));
    // Mouse positions are window coordinates, so the 20 is the bar's left edge. The release of
    // this first press unlocks dragging.
    ui->mouseDown(20 + 150, 30);  // the free space
    EXPECT_EQ(bar->selectedIndex(), 1);
    ui->mouseUp(20 + 150, 30);
    // The drag resizes the area of the press, by the pointer's way.
    ui->mouseDown(20 + 50, 30);
    EXPECT_EQ(bar->selectedIndex(), 0);
    ui->mouseMove(20 + 56, 30);
    // Both moves belong to one drag: 6 and then 4 more make 10 pixels, not 6 + 10.
    ui->mouseMove(20 + 60, 30);
    ui->mouseUp(20 + 60, 30);
    EXPECT_EQ(sizes(bar->pixelAreas()), (std::vector<u64>{110, 287}));
    EXPECT_EQ((*bar->mbAreas())[0]->new_size, 110u);
    // Locked again (a mode was chosen): the next drag only moves, its release unlocks.
    {
        AppLock lock;
        bar->setDragLocked(true);
    }
    ui->mouseDown(20 + 50, 30);
    ui->mouseMove(20 + 80, 30);
    ui->mouseUp(20 + 80, 30);
    // Unlocked, this drag would have added 30 pixels.
    EXPECT_EQ((*bar->pixelAreas())[0]->new_size, 110u);
    EXPECT_FALSE(bar->isDragLocked());
    // A press outside every area selects nothing, and the keys then change nothing.
    ui->mouseDown(20 + 399, 30);
    ui->mouseUp(20 + 399, 30);
    EXPECT_EQ(bar->selectedIndex(), -1);
    ASSERT_TRUE(ui->pressCode(KeyCode::Plus));
    EXPECT_EQ((*bar->pixelAreas())[0]->new_size, 110u);
}

TEST_F(ResizeBarTest, Screenshot) {
    Ref<ResizeBar> bar = barWith(areasOf({{V, 100, kGrows}, {V, 60, 0}, {V, 2, kGrows}, {F, 233, 0}}));
    Ref<ResizeBar> disabled, labels;
    {
        AppLock lock;
        bar->resizeArea(0, 40);  // light green beyond the dark current part
        bar->select(0);
        Ref<ResizeAreaList> many = ResizeAreaList::create();
        // 33 volumes are one over the limit, which makes this the picture of a disabled bar.
        for (s32 i = 0; i < 33; ++i) many->append(ResizeArea::create(10, 10, kGrows, 10, str("FAT"), V, i, nullptr));
        disabled = ResizeBar::create(400, 32);
        disabled->setAreas(many);
        main->content()->add(disabled->comp());
        disabled->comp()->setBounds({20, 70, 400, 32});
        disabled->comp()->setBackground(0xFFFFFF);
        Ref<ResizeAreaList> ten = ResizeAreaList::create();
        // Eleven areas bring out the labels 1 to 9, A and B.
        for (s32 i = 0; i < 11; ++i) ten->append(ResizeArea::create(10, 10, kGrows, 10, str("FAT"), V, i, nullptr));
        labels = ResizeBar::create(400, 32);
        labels->setAreas(ten);
        main->content()->add(labels->comp());
        labels->comp()->setBounds({20, 120, 400, 32});
    }
    compareScreen("resize-bar.png");
}

}  // namespace
