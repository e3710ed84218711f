// The options page and its advanced dialog: every option id as one table (where it
// lives, how it starts, what a write and a disable do), the sector windows and the
// limit field, the kinds' effect, the fields following their boxes, the used-blocks
// control, and the dialog's closing and hosted options.
#include "runtime/gui/Keyboard.h"
#include "ui/wizard/tests/PageSetKit.h"

using namespace pagestest;

namespace {

enum class Where { PageBox, DialogBox, UsedBlocks, LimitField, Nothing };

class OptionsPageTest : public uitest::UiTest {
protected:
    void build(bool hosted = false) {
        AppLock lock;
        page = OptionsPage::create(hosted);
        const Ref<Comp> desk = main->content();
        desk->setLayout(VLayout::create());
        desk->setInsets(10);
        desk->add(page->rootComponent());
        main->relayout();
    }
    void TearDown() override {
        {
            AppLock lock;
            main->content()->removeAll();
            page = nullptr;
        }
        UiTest::TearDown();
    }
    // The field's fill as the screen shows it, just inside its frame.
    u32 fieldFill(const Ref<InputFld>& f) {
        ui->waitIdle();
        const Rect r = [&] {
            AppLock lock;
            return f->screenBounds();
        }();
        return ui->pixel(r.x + 2, r.y + r.h / 2) & 0xFFFFFF;
    }
    Ref<OptionsPage> page;
};

TEST_F(OptionsPageTest, EveryOptionIdAsOneTable) {
    struct Row {
        u32 id;
        Where where;
        u32 initial;
        bool enabled;
    };
    std::vector<Row> rows = {
        {0, Where::DialogBox, 0, true},   {1, Where::DialogBox, 0, true},   {2, Where::PageBox, 1, true},
        {3, Where::PageBox, 1, true},     {4, Where::DialogBox, 1, true},   {5, Where::DialogBox, 1, true},
        {6, Where::DialogBox, 1, true},   {7, Where::DialogBox, 1, true},   {8, Where::DialogBox, 0, true},
        {15, Where::DialogBox, 0, true},  {16, Where::PageBox, 0, false},   {23, Where::DialogBox, 0, true},
        {24, Where::PageBox, 0, false},   {25, Where::Nothing, 0, false},   {26, Where::UsedBlocks, 0, true},
        {27, Where::PageBox, 0, true},    {28, Where::PageBox, 0, true},    {29, Where::LimitField, 0, false},
        {30, Where::Nothing, 0, false},   {1000, Where::Nothing, 0, false},
    };
    for (u32 id = 9; id <= 14; ++id) rows.push_back({id, Where::DialogBox, 1, true});
    for (u32 id = 17; id <= 22; ++id) rows.push_back({id, Where::DialogBox, 1, true});
    build();
    AppLock lock;
    const Ref<AdvancedOptionsDialog> dialog = page->advanced();
    for (const Row& row : rows) {
        SCOPED_TRACE("option " + std::to_string(row.id));
        EXPECT_EQ(page->getOption(row.id), row.initial);
        EXPECT_EQ(page->isOptionEnabled(row.id), row.enabled);
        // Which widget holds it: the dialog answers only its own ids.
        EXPECT_EQ(bool(dialog->box(row.id)), row.where == Where::DialogBox);
        EXPECT_EQ(bool(page->box(row.id)), row.where == Where::PageBox);
        page->setOption(row.id, 5);
        const u32 want = row.where == Where::Nothing ? 0 : row.where == Where::LimitField ? 5 : 1;
        EXPECT_EQ(page->getOption(row.id), want);
        if (row.where == Where::DialogBox) {
            EXPECT_TRUE(dialog->box(row.id)->isChecked());
        }
        if (row.where == Where::PageBox) {
            EXPECT_TRUE(page->box(row.id)->isChecked());
        }
        if (row.where == Where::UsedBlocks) {
            EXPECT_TRUE(page->usedBlocksButton()->isChecked());
            EXPECT_TRUE(page->usedBlocksBox()->isChecked());
        }
        page->setOption(row.id, 0);
        EXPECT_EQ(page->getOption(row.id), 0u);
        page->setOptionEnabled(row.id, true);
        EXPECT_EQ(page->isOptionEnabled(row.id), row.where != Where::Nothing && row.where != Where::LimitField);
        page->setOptionEnabled(row.id, false);
        EXPECT_FALSE(page->isOptionEnabled(row.id));
    }
    // Option 25 takes the controller's 256 and still reads 0.
    page->setOption(25, 256);
    EXPECT_EQ(page->getOption(25), 0u);
    // A disabled dialog option is shown grey.
    EXPECT_EQ(dialog->box(10)->lines()[0]->colour(), AdvancedOptionsDialog::kDisabledText);
}

TEST_F(OptionsPageTest, WindowsAndTheLimitParseTheirFields) {
    build();
    AppLock lock;
    // Wider than ten digits too: every 64-bit sector number reads back as written.
    page->setSourceWindow(12, 1ull << 40);
    page->setTargetWindow(0, 4294967295ull);
    u64 first = 7, last = 7;
    page->getSourceWindow(&first, &last);
    EXPECT_EQ(first, 12u);
    EXPECT_EQ(last, 1ull << 40);
    page->getTargetWindow(&first, &last);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 4294967295ull);
    // A field that does not parse leaves the caller's value as it was.
    for (const char* text : {"", "12a", "99999999999999999999999", "-1"}) {
        SCOPED_TRACE(text);
        page->sourceFirst()->setText(str(text));
        page->targetLast()->setText(str(text));
        first = 7, last = 9;
        page->getSourceWindow(&first, &last);
        EXPECT_EQ(first, 7u);
        EXPECT_EQ(last, 1ull << 40);
        first = 7, last = 9;
        page->getTargetWindow(&first, &last);
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(last, 9u);
        page->limitField()->setText(str(text));
        EXPECT_EQ(page->getOption(29), 0u);
    }
    page->setOption(29, 50);
    EXPECT_EQ(std::string(sv(page->limitField()->text())), "50");
    EXPECT_EQ(page->getOption(29), 50u);
    // More than 32 bits is no limit the page can give.
    page->limitField()->setText(str("4294967296"));
    EXPECT_EQ(page->getOption(29), 0u);
}

TEST_F(OptionsPageTest, ImageKindsDisableWhatCannotApply) {
    build();
    AppLock lock;
    page->setOption(26, 1);
    page->setOptionEnabled(16, true);
    page->setOptionEnabled(24, true);
    page->onKindsChanged(3, 1, false);
    EXPECT_FALSE(page->usedBlocksButton()->isEnabled());
    EXPECT_FALSE(page->usedBlocksBox()->isEnabled());
    EXPECT_FALSE(page->isOptionEnabled(16));
    EXPECT_FALSE(page->sourceFirst()->isEnabled());
    EXPECT_FALSE(page->sourceLast()->isEnabled());
    EXPECT_TRUE(page->isOptionEnabled(24));
    EXPECT_EQ(page->getOption(26), 1u);
    page->onKindsChanged(1, 3, false);
    EXPECT_FALSE(page->isOptionEnabled(24));
    page->onKindsChanged(1, 1, false);
    // The used-blocks controls come back; nothing enables the window again.
    EXPECT_TRUE(page->usedBlocksButton()->isEnabled());
    EXPECT_TRUE(page->usedBlocksBox()->isEnabled());
    EXPECT_FALSE(page->isOptionEnabled(16));
    EXPECT_FALSE(page->sourceFirst()->isEnabled());
    EXPECT_EQ(page->getOption(26), 1u);
}

TEST_F(OptionsPageTest, FieldsFollowTheirBoxes) {
    build();
    {
        AppLock lock;
        EXPECT_FALSE(page->limitField()->isEnabled());
    }
    EXPECT_EQ(fieldFill(page->limitField()), OptionsPage::kFieldDisabledBox);
    {
        AppLock lock;
        // The toolkit tells of a change made by the program too, so the field follows.
        page->setOption(28, 1);
    }
    EXPECT_EQ(fieldFill(page->limitField()), OptionsPage::kFieldBox);
    {
        AppLock lock;
        EXPECT_TRUE(page->limitField()->isEnabled());
    }
    // Typing a letter inserts nothing; digits go in.
    ASSERT_TRUE(ui->click(page->limitField()));
    ASSERT_TRUE(ui->type("4x2"));
    ui->waitIdle();
    {
        AppLock lock;
        EXPECT_EQ(page->getOption(29), 42u);
    }
    ASSERT_TRUE(ui->click(page->box(28)));
    EXPECT_EQ(fieldFill(page->limitField()), OptionsPage::kFieldDisabledBox);
    // Once enabled from outside, the window box drives its two fields.
    {
        AppLock lock;
        page->setOptionEnabled(16, true);
    }
    ASSERT_TRUE(ui->click(page->box(16)));
    ui->waitIdle();
    AppLock lock;
    EXPECT_EQ(page->getOption(16), 1u);
    EXPECT_TRUE(page->sourceFirst()->isEnabled());
    EXPECT_TRUE(page->sourceLast()->isEnabled());
    EXPECT_FALSE(page->targetFirst()->isEnabled());
}

TEST_F(OptionsPageTest, TheUsedBlocksPictureFollowsItsBox) {
    build();
    // A click on the picture (the box's content) toggles the option, so does Select.
    ASSERT_TRUE(ui->click(page->usedBlocksButton()));
    ui->waitIdle();
    {
        AppLock lock;
        EXPECT_EQ(page->getOption(26), 1u);
    }
    ASSERT_TRUE(ui->pressCode(KeyCode::Select));
    ui->waitIdle();
    {
        AppLock lock;
        EXPECT_EQ(page->getOption(26), 0u);
        EXPECT_FALSE(page->usedBlocksBox()->isChecked());
    }
    ASSERT_TRUE(ui->click(page->usedBlocksBox()));
    ui->waitIdle();
    {
        AppLock lock;
        EXPECT_EQ(page->getOption(26), 1u);
        EXPECT_TRUE(page->usedBlocksBox()->isChecked());
        EXPECT_EQ(std::string(sv(page->usedBlocksButton()->text())), uitest::text(TXT_USED_BLOCKS_ON_1));
        page->usedBlocksBox()->setChecked(false);
        EXPECT_EQ(page->getOption(26), 0u);
        EXPECT_EQ(std::string(sv(page->usedBlocksButton()->text())), uitest::text(TXT_USED_BLOCKS_OFF_1));
    }
}

TEST_F(OptionsPageTest, TheDialogClosesByEscapeAndFrameAndKeepsItsStates) {
    build();
    const Ref<AdvancedOptionsDialog> dialog = page->advanced();
    {
        AppLock lock;
        EXPECT_FALSE(dialog->window());
        // Natively the hosted options are not placed, yet they answer.
        EXPECT_FALSE(dialog->box(7)->parent());
        page->setOption(7, 0);
        EXPECT_EQ(page->getOption(7), 0u);
    }
    ASSERT_TRUE(ui->click(page->advancedButton()));
    ui->waitIdle();
    ASSERT_TRUE(dialog->window());
    const Ref<Dialog> window = dialog->window();
    ASSERT_TRUE(ui->click(dialog->box(1)));
    ASSERT_TRUE(ui->pressCode(KeyCode::Escape));
    ui->waitIdle();
    {
        AppLock lock;
        EXPECT_FALSE(window->isShown());
        EXPECT_EQ(page->getOption(1), 1u);
    }
    ASSERT_TRUE(ui->click(page->advancedButton()));
    ui->waitIdle();
    {
        AppLock lock;
        EXPECT_EQ(dialog->window(), window);
        EXPECT_TRUE(window->isShown());
        EXPECT_TRUE(dialog->box(1)->isChecked());
        window->close();  // the frame's close box
    }
    ui->waitIdle();
    AppLock lock;
    EXPECT_FALSE(window->isShown());
}

TEST_F(OptionsPageTest, HostedTheDialogPlacesOptions7And8) {
    build(true);
    AppLock lock;
    EXPECT_TRUE(page->advanced()->box(7)->parent());
    EXPECT_TRUE(page->advanced()->box(8)->parent());
}

}  // namespace
