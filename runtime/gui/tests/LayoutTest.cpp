/*
 * Checks where the layouts put children and how large a parent wants to be, by exact numbers. A
 * test builds a parent with fixed-size children, compares its preferred size, gives it bounds,
 * runs doLayout and compares the children's bounds. The order matters, because doLayout divides up
 * the bounds set just before it. The last test follows a component with its own size provider and
 * painter through a window to the pixels.
 */
#include "GuiTestKit.h"

namespace {
Ref<Comp> box(s32 w, s32 h) {
    Ref<Comp> c = Comp::create();
    c->setPreferredSize({w, h});
    return c;
}
}  // namespace

TEST_F(GuiTest, BoxLayoutsPlaceChildrenWithInsetsGapsAndMargins) {
    AppLock lock;
    Ref<Comp> row = Comp::create();
    row->setLayout(HLayout::create(5));
    // Insets and margins read left, top, right, bottom, as the sums below show.
    row->setInsets({10, 11, 12, 13});
    Ref<Comp> a = box(20, 10), b = box(30, 40), hidden = box(99, 99), c = box(10, 10);
    b->setMargins(2, 3, 4, 5);
    hidden->setVisible(false);
    c->setAlignment(3);
    row->add(a);
    row->add(b);
    row->add(hidden);
    row->add(c);
    // width: 10 + 20 + 5 + (2 + 30 + 4) + 5 + 10 + 12; height: 11 + (3 + 40 + 5) + 13
    EXPECT_EQ(row->preferredSize(), (Dim{98, 72}));
    row->setBounds({0, 0, 98, 72});
    row->doLayout();
    // The free height is 72 - 11 - 13 = 48. Child a takes it whole, b fits its 40 between margins
    // of 3 and 5, and c keeps its 10 and starts (48 - 10) / 2 = 19 down.
    EXPECT_EQ(a->bounds(), (Rect{10, 11, 20, 48}));   // stretched across
    EXPECT_EQ(b->bounds(), (Rect{37, 14, 30, 40}));
    // x is 37 + 30 + 4 + 5 = 76, so the hidden child takes neither width nor a gap.
    EXPECT_EQ(c->bounds(), (Rect{76, 11 + 19, 10, 10}));  // centred across

    Ref<Comp> col = Comp::create();
    Ref<VLayout> v = VLayout::create();
    v->setting(Layout::Gap, 4);
    v->setting(Layout::MainAlign, 2);  // to the end
    v->setting(Layout::Padding, 1);
    v->setting(99, 7);  // unknown keys are ignored
    col->setLayout(v);
    Ref<Comp> d = box(10, 10), e = box(20, 5);
    e->setAlignment(1);
    col->add(d);
    col->add(e);
    // Padding counts along the column but not across it, so the width stays 20.
    EXPECT_EQ(col->preferredSize(), (Dim{20, 1 + 10 + 4 + 5 + 1}));
    col->setBounds({0, 0, 40, 100});
    col->doLayout();
    // The column needs 21 of 100 pixels. The spare 79 goes above, so d starts at 80 and e at 80 +
    // 10 + 4 = 94.
    EXPECT_EQ(d->bounds(), (Rect{0, 100 - 21 + 1, 40, 10}));
    EXPECT_EQ(e->bounds(), (Rect{0, 100 - 21 + 15, 20, 5}));
}

TEST_F(GuiTest, TableSizesColumnsAndRowsToTheirLargestCells) {
    AppLock lock;
    Ref<Table> t = Table::create(3, 2);
    t->setGaps(2, 1);
    t->setInsets(1);
    EXPECT_TRUE(t->set(0, 0, box(10, 5)));
    EXPECT_TRUE(t->set(1, 0, box(30, 8)));
    // With its margins this cell asks for 20 by 8, which widens column 0 beyond the 10 of the box
    // above it.
    Ref<Comp> margined = box(12, 6);
    margined->setMargins(4, 0, 4, 2);
    EXPECT_TRUE(t->set(0, 1, margined));
    EXPECT_TRUE(t->set(2, 1, box(7, 3)));
    // Columns 0 to 2 and rows 0 to 1 exist; a cell outside them is refused.
    EXPECT_FALSE(t->set(3, 0, box(1, 1)));
    EXPECT_FALSE(t->set(0, 2, box(1, 1)));
    // columns 20, 30, 7; rows 8, 8
    EXPECT_EQ(t->preferredSize(), (Dim{1 + 20 + 2 + 30 + 2 + 7 + 1, 1 + 8 + 1 + 8 + 1}));
    t->setBounds({0, 0, 63, 19});
    t->doLayout();
    EXPECT_EQ(t->cell(1, 0)->bounds(), (Rect{23, 1, 30, 8}));
    EXPECT_EQ(t->cell(0, 1)->bounds(), (Rect{5, 10, 12, 6}));
    EXPECT_EQ(t->cell(2, 1)->bounds(), (Rect{55, 10, 7, 8}));
}

TEST_F(GuiTest, SizeProviderAndPainterHooksAreUsed) {
    class Fixed : public SizeProvider {
    public:
        Dim preferredSize(const Comp&) override { return {33, 22}; }
    };
    class Cross : public Painter {
    public:
        void paint(Comp& c, Graphics& g) override {
            g.fillRect(0, 0, c.size().w, c.size().h, 0x00FF00);
            g.drawLine(0, 0, c.size().w - 1, c.size().h - 1, 0xFF0000);
        }
    };
    Ref<Frame> f = window({0, 0, 640, 480}, 0x000000);
    Ref<Comp> c = Comp::create();
    {
        AppLock lock;
        c->setSizeProvider(makeRef<Fixed>());
        c->setPainter(makeRef<Cross>());
        f->content()->setLayout(HLayout::create());
        f->content()->setInsets(5);
        c->setAlignment(1);
        f->content()->add(c);
        f->content()->relayout();
        EXPECT_EQ(c->bounds(), (Rect{5, 5, 33, 22}));
    }
    EXPECT_EQ(ui->pixel(5 + 32, 5), 0x00FF00u);
    EXPECT_EQ(ui->pixel(5, 5), 0xFF0000u);           // the line starts at the corner
    EXPECT_EQ(ui->pixel(5 + 32, 5 + 21), 0xFF0000u);  // and ends at the opposite one
    EXPECT_EQ(ui->pixel(5 + 33, 5), 0x000000u);
}
