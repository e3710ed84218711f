// The information panel: copy-type texts with their fallbacks, the source and target
// cells rebuilt on every set, the highlighted step, the header lines; and the main
// frame's geometry around the power-off watcher's point.
#include "MainFrameKit.h"

namespace {

using uitest::text;
using uitest::UiTest;

// Checks the information panel through what its components hold, without drawing it. Each test
// gets a new panel, created under the lock after the base fixture is set up, and reads its value
// cells through items(): row 2 is the source, row 3 the target and row 4 the options. The tests
// take AppLock themselves, because items() does not. The last test leaves this panel aside and
// measures one inside a complete main frame.
class InfoPanelTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        AppLock lock;
        panel = InfoPanel::create();
    }
    // The texts and icons of a value cell, in order, as "icon:text" with the icon's
    // name (d disk, p partition, i image, o options, - none).
    std::vector<std::string> items(u32 row) {
        const ResourceSet& r = Resources::get();
        std::vector<std::string> out;
        Ref<Comp> cell = panel->valueCell(row);
        // Children alternate between icon and label, so the loop goes in pairs. An empty cell
        // gives an empty list, and an odd last child is left out: three children give one pair.
        for (size_t i = 0; i + 1 < cell->childCount(); i += 2) {
            Ref<ImageField> icon = refCast<ImageField>(cell->child(i));
            Ref<Label> label = refCast<Label>(cell->child(i + 1));
            EXPECT_TRUE(icon && label);
            // EXPECT_TRUE only records the failure, and gtest's ASSERT macros cannot be used in a
            // function that returns a value. Without this return the next lines would use a null
            // reference.
            if (!icon || !label) return out;
            EXPECT_EQ(icon->preferredSize(), (Dim{16, 16}));
            EXPECT_EQ(label->font().get(), UiFonts::normal().get());
            const Ref<Image>& img = icon->image();
            // Icons are recognised by identity, so the panel has to use the shared resource images
            // themselves, not copies. Another image gives "?", which no expected list contains.
            const char* name = !img ? "-" : img == r.disk.small16 ? "d" : img == r.partition.small16 ? "p"
                             : img == r.image.small16 ? "i" : img == r.optionsIcon ? "o" : "?";
            // "<null>" keeps a label without text apart from one with an empty text.
            out.push_back(std::string(name) + ":" + (label->text() ? label->text()->str() : "<null>"));
        }
        return out;
    }
    Ref<InfoPanel> panel;
};

TEST_F(InfoPanelTest, CopyTypeTextsByPairWithTheirFallbacks) {
    struct Case {
        int source, target;
        TextId want;
    };
    // On either side 1 is a disk, 2 a partition and any other number tried here counts as an
    // image. So {4, 0} is read as image to image, the same refused pair as {3, 3}.
    const Case cases[] = {
        {1, 1, TXT_COPY_DISK_TO_DISK},           {1, 2, TXT_COPY_DISK_TO_PARTITION},
        {1, 3, TXT_COPY_DISK_TO_IMAGE},          {2, 1, TXT_COPY_PARTITION_TO_DISK},
        {2, 2, TXT_COPY_PARTITION_TO_PARTITION}, {2, 3, TXT_COPY_PARTITION_TO_IMAGE},
        {3, 1, TXT_COPY_IMAGE_TO_DISK},          {3, 2, TXT_COPY_IMAGE_TO_PARTITION},
        {0, 1, TXT_COPY_IMAGE_TO_DISK},  // another source counts as an image
        {9, 2, TXT_COPY_IMAGE_TO_PARTITION},     {1, 0, TXT_COPY_DISK_TO_IMAGE},  // another target too
        {2, 7, TXT_COPY_PARTITION_TO_IMAGE},     {3, 3, TXT_NOT_CHOSEN},  // the refused pair names nothing
        {4, 0, TXT_NOT_CHOSEN},
    };
    AppLock lock;
    EXPECT_EQ(panel->typeText()->text()->str(), text(TXT_NOT_CHOSEN));
    for (const Case& c : cases) {
        panel->setKinds(c.source, c.target);
        EXPECT_EQ(panel->typeText()->text()->str(), text(c.want)) << c.source << " to " << c.target;
    }
    panel->clearKinds();
    EXPECT_EQ(panel->typeText()->text()->str(), text(TXT_NOT_CHOSEN));
}

TEST_F(InfoPanelTest, SourceAndTargetCellsAreRebuiltOnEverySet) {
    AppLock lock;
    // A cleared row is not empty: it holds one pair, with no image in the icon and the "not
    // chosen" text.
    const std::string none = "-:" + text(TXT_NOT_CHOSEN);
    EXPECT_EQ(items(2), std::vector<std::string>{none});
    EXPECT_EQ(items(3), std::vector<std::string>{none});

    // The arguments run from disk to image, while the cell shows them from image to disk. In this
    // form the partition text gains a trailing space, "#1:2 ", which setSourcePartition does not
    // add.
    panel->setSourceImage(str("#1 Disk (100 MB)"), str("#1:2"), str("Backup"));
    EXPECT_EQ(items(2), (std::vector<std::string>{"i:Backup", "p:#1:2 ", "d:#1 Disk (100 MB)"}));
    // Holding a reference keeps the old icon alive, so a new one cannot be given the same address
    // and the comparison below is reliable.
    const Ref<Comp> first = panel->valueCell(2)->child(0);
    panel->setSourceImage(nullptr, str("#1:2"), str("Backup"));  // no disk text: two pairs
    EXPECT_EQ(items(2), (std::vector<std::string>{"i:Backup", "p:#1:2 "}));
    EXPECT_NE(panel->valueCell(2)->child(0).get(), first.get());  // new items, not reused ones
    panel->setSourcePartition(str("#2 Disk"), str("#2:1"));
    EXPECT_EQ(items(2), (std::vector<std::string>{"p:#2:1", "d:#2 Disk"}));
    panel->setSourceDisk(str("#3 Disk"));
    EXPECT_EQ(items(2), std::vector<std::string>{"d:#3 Disk"});
    panel->setSourceImageOnly(str("Backup"));
    EXPECT_EQ(items(2), std::vector<std::string>{"i:Backup"});
    panel->clearSource();
    EXPECT_EQ(items(2), std::vector<std::string>{none});

    panel->setTargetImage(str("#1 Disk"), str("#1:1"), str("Set"));
    EXPECT_EQ(items(3), (std::vector<std::string>{"i:Set", "p:#1:1 ", "d:#1 Disk"}));
    // The panel shows the text as given, so several targets can be listed in one pair.
    panel->setTargetPartition(str("#1, #2"), str("#1:1, #2:1"));
    EXPECT_EQ(items(3), (std::vector<std::string>{"p:#1:1, #2:1", "d:#1, #2"}));
    panel->setTargetDisk(str("#4 Disk"));
    EXPECT_EQ(items(3), std::vector<std::string>{"d:#4 Disk"});
    panel->setTargetImageOnly(str("Set"));
    EXPECT_EQ(items(3), std::vector<std::string>{"i:Set"});
    panel->clearTarget();
    EXPECT_EQ(items(3), std::vector<std::string>{none});
    EXPECT_EQ(items(2), std::vector<std::string>{none});  // the other row is untouched

    panel->setOptions(str("Used blocks, verify"));
    EXPECT_EQ(items(4), std::vector<std::string>{"o:Used blocks, verify"});
    panel->clearOptions();
    EXPECT_EQ(items(4), std::vector<std::string>{none});
}

TEST_F(InfoPanelTest, HighlightStepColoursOneCaptionAndStepFourNone) {
    AppLock lock;
    // The steps run on the same panel, so each pass also checks that the caption lit before has
    // gone back to black. Neither 4 nor -1 may light one.
    for (int step : {0, 1, 2, 3, 4, -1}) {
        panel->highlightStep(step);
        for (u32 i = 0; i < InfoPanel::kSteps; ++i)
            EXPECT_EQ(panel->stepLabel(i)->colour(), static_cast<int>(i) == step ? 0xFFFFFFu : 0u)
                << "step " << step << " caption " << i;
    }
}

TEST_F(InfoPanelTest, HeaderLinesTakeNullAsEmptyAndIgnoreOtherIndices) {
    AppLock lock;
    for (int i = 0; i < 4; ++i) panel->setHeaderLine(i, str("line " + std::to_string(i)));
    panel->setHeaderLine(2, nullptr);
    // Indices 4 and -1 lie just outside the range 0 to 3 on either side, and neither may alter a
    // line.
    panel->setHeaderLine(4, str("ignored"));
    panel->setHeaderLine(-1, str("ignored"));
    EXPECT_EQ(panel->headerLine(0)->text()->str(), "line 0");
    EXPECT_EQ(panel->headerLine(2)->text()->str(), "");
    EXPECT_EQ(panel->headerLine(3)->text()->str(), "line 3");
    EXPECT_EQ(panel->headerLine(1)->colour(), 0x06274Eu);
    EXPECT_EQ(panel->headerLine(1)->font().get(), UiFonts::bold().get());
    EXPECT_EQ(panel->reservedQuery(), 0);
}

// The power-off watcher clicks at (610, 210) on the page set's close button; the logo
// and this panel above the page set decide where that button lies.
TEST_F(InfoPanelTest, PageSetCloseButtonLiesUnderThePowerOffPoint) {
    AppLock lock;
    uitest::MainFrameParts parts =
        uitest::buildMainFrame(main, Comp::create(), TXT_TITLE_COPY_TYPE, Resources::get().disk.heading32);
    const Rect close = parts.closeButton->screenBounds();
    EXPECT_TRUE(close.contains(uitest::kPowerOffClick))
        << "close button at " << close.x << "," << close.y << " " << close.w << "x" << close.h;
    // Containing the point is not enough for a click to arrive. The hit test from the main frame
    // down proves that no other component takes it first.
    Comp* hit = main->componentAt(uitest::kPowerOffClick);
    EXPECT_EQ(hit, parts.closeButton.get());
}

}  // namespace
