/*
 * Shows a running copy: two tables of values, the source and target pictures with an animated one
 * between them, and a percentage, progress bar and status line. create builds all widgets and then
 * the timer, which start and stop control. The setters write straight into the widgets, and the
 * value cells are addressed by a number that is independent of their place on the screen. Timer
 * ticks drive only the animation, through onTimer and frame_.
 */
#include "ui/pages/CopyScreen.h"

#include "app/Resources.h"
#include "app/TextFmt.h"
#include "runtime/gui/Filler.h"
#include "runtime/gui/Layout.h"
#include "ui/widgets/WeakListener.h"
#include "ui/widgets/UiFonts.h"

namespace {
// The rows of the two tables: label text and cell, top to bottom.
struct Row {
    TextId label;
    // Index into cells_ and the number the cell setters take. The two tables together use 0 to 7
    // once each, so no cell widget is placed twice: cell 1, the block size, is in the last row of
    // the right table.
    u32 cell;
};
constexpr Row kSourceRows[] = {{TXT_LABEL_SECTORS_DONE, 0},
                               {TXT_LABEL_READ_ERRORS, 2},
                               {TXT_LABEL_WRITE_ERRORS, 3},
                               {TXT_LABEL_VERIFY_ERRORS, 7}};
constexpr Row kTargetRows[] = {{TXT_LABEL_ELAPSED, 4},
                               {TXT_LABEL_REMAINING, 5},
                               {TXT_LABEL_TRANSFER_RATE, 6},
                               {TXT_LABEL_BLOCK_SIZE, 1}};
constexpr s32 kCellWidth = 96;
constexpr s32 kTableGap = 6;
constexpr s32 kRowsGap = 16;

const KindImages& picturesOf(int kind) {
    const ResourceSet& r = Resources::get();
    // 1 is a disk and 2 a partition; every other value, 0 included, gets the image pictures.
    return kind == 1 ? r.disk : kind == 2 ? r.partition : r.image;
}

Ref<Label> makeCaption(TextId text) {
    Ref<String> t = uiText(text);
    // A missing text leaves just the colon, so the row still has its caption label.
    return Label::create(t ? t->concat(":") : str(":"), UiFonts::bold(), CopyScreen::kTextColour);
}

Ref<TextCell> makeValueCell() {
    Ref<TextCell> c = TextCell::create(str(""), UiFonts::normal(), CopyScreen::kValueColour);
    // A fixed width keeps the tables from shifting as the values grow and shrink; only the height
    // comes from the cell itself.
    c->setPreferredSize({kCellWidth, c->preferredSize().h});
    return c;
}

Ref<Table> makeTable() {
    // Two columns, captions and values, by four rows; the loops that fill the tables rely on these
    // numbers.
    Ref<Table> t = Table::create(2, 4);
    t->setGaps(kTableGap, 4);
    t->setAlignment(1);
    return t;
}
}  // namespace

Ref<CopyScreen> CopyScreen::create() {
    Ref<CopyScreen> s(new CopyScreen());
    s->buildLayout();
    s->running_ = false;
    // Created after the layout, because onTimer draws into runIcon_. It does not run until start.
    s->timer_ = WinTimer::create(kTickMs, WeakListener<CopyScreen>::create(s.get()));
    s->frame_ = 0;
    return s;
}

void CopyScreen::buildLayout() {
    // The cells have to exist before buildTables places them.
    for (Ref<TextCell>& c : cells_) c = makeValueCell();
    root_ = Comp::create();
    root_->setLayout(VLayout::create());
    root_->add(Filler::create(16, 16));
    root_->add(buildTables());
    root_->add(buildProgressRow());
}

void CopyScreen::addSourceLabels(const Ref<Table>& table) {
    // Captions and cells walk the same row array with the same index, which keeps each caption
    // beside its value.
    for (u32 r = 0; r < 4; ++r) (void)table->set(0, r, makeCaption(kSourceRows[r].label));
}

void CopyScreen::addSourceCells(const Ref<Table>& table) {
    for (u32 r = 0; r < 4; ++r) (void)table->set(1, r, cells_[kSourceRows[r].cell]);
}

void CopyScreen::addTargetLabels(const Ref<Table>& table) {
    for (u32 r = 0; r < 4; ++r) (void)table->set(0, r, makeCaption(kTargetRows[r].label));
}

void CopyScreen::addTargetCells(const Ref<Table>& table) {
    for (u32 r = 0; r < 4; ++r) (void)table->set(1, r, cells_[kTargetRows[r].cell]);
}

Ref<Comp> CopyScreen::buildTables() {
    Ref<Comp> row = Comp::create();
    Ref<HLayout> layout = HLayout::create(kRowsGap);
    layout->setMainAlign(3);
    row->setLayout(layout);

    Ref<Table> left = makeTable();
    addSourceLabels(left);
    addSourceCells(left);

    Ref<Comp> middle = Comp::create();
    middle->setLayout(VLayout::create(6));
    middle->setAlignment(3);
    Ref<Comp> icons = Comp::create();
    icons->setLayout(HLayout::create(4));
    icons->setAlignment(3);
    // Both side pictures show a disk until setKinds is called.
    sourceIcon_ = ImageField::create(Resources::get().disk.tile);
    // The run picture keeps its place while it shows nothing.
    const Ref<ImageList>& frames = Resources::get().runFrames;
    // The checks run from left to right, so at(0) is reached only when the list has an entry.
    // Without a first frame the size is an empty Dim.
    const Dim runSize = frames && !frames->empty() && frames->at(0) ? frames->at(0)->size() : Dim{};
    runIcon_ = ImageField::create(nullptr, runSize);
    runIcon_->setAlignment(3);
    targetIcon_ = ImageField::create(Resources::get().disk.tile);
    icons->add(sourceIcon_);
    icons->add(runIcon_);
    icons->add(targetIcon_);
    percentLabel_ = Label::create(str(""), UiFonts::title(), kTextColour);
    percentLabel_->setTextAlign(3);
    middle->add(icons);
    middle->add(percentLabel_);

    Ref<Table> right = makeTable();
    addTargetLabels(right);
    addTargetCells(right);

    row->add(left);
    row->add(middle);
    row->add(right);
    return row;
}

Ref<Comp> CopyScreen::buildProgressRow() {
    Ref<Comp> row = Comp::create();
    row->setLayout(VLayout::create(4));
    row->setMargins(0, 12, 0, 0);
    progressBar_ = ProgressBar::create(20, {3, 8}, {4, 4}, 1);
    // Matches setPercent, which hands its percentage to the bar unscaled.
    progressBar_->setRange(0, 100);
    statusLabel_ = Label::create(str(""), UiFonts::bold(), kTextColour);
    row->add(progressBar_);
    row->add(statusLabel_);
    return row;
}

void CopyScreen::setKinds(int source, int target, bool several) {
    sourceIcon_->setImage(picturesOf(source).tile);
    const KindImages& t = picturesOf(target);
    // several affects the target only, and a kind without a picture for several falls back to its
    // single one.
    targetIcon_->setImage(several && t.tileSeveral ? t.tileSeveral : t.tile);
}

void CopyScreen::setCellText(int cell, Ref<String> text) {
    // A number that validCell rejects is ignored, here and in the two methods below.
    if (validCell(cell)) cells_[cell]->setText(std::move(text));
}

void CopyScreen::setCellNumber(int cell, u64 value) {
    if (validCell(cell)) cells_[cell]->setText(TextFmt::groupDigits(value));
}

void CopyScreen::clearCell(int cell) {
    if (validCell(cell)) cells_[cell]->setText(str(""));
}

void CopyScreen::setPercent(u32 p) {
    // One value feeds both displays: 37 gives the text 37% and sets the bar to 37. Nothing is
    // clamped here, so p should be 0 to 100.
    percentLabel_->setText(String::fromU64(p)->concat("%"));
    progressBar_->setValue(p);
}

void CopyScreen::clearPercent() {
    // The text is emptied rather than set to 0%, so a cleared screen differs from a copy that has
    // just begun.
    percentLabel_->setText(str(""));
    progressBar_->setValue(0);
}

void CopyScreen::setStatus(Ref<String> text) { statusLabel_->setText(std::move(text)); }
void CopyScreen::clearStatus() { statusLabel_->setText(str("")); }

// Leaves frame_ and the displayed values alone: the animation goes on from where it stopped, and
// clearing old values takes a separate call to resetDisplay.
void CopyScreen::start() {
    running_ = true;
    timer_->start();
}

void CopyScreen::stop() {
    running_ = false;
    timer_->stop();
}

// Clears what a copy wrote but keeps the pictures chosen by setKinds. The timer is not stopped, so
// a later tick can bring the run picture back while animating_ is set.
void CopyScreen::resetDisplay() {
    for (u32 i = 0; i < kCells; ++i) clearCell(static_cast<int>(i));
    clearPercent();
    clearStatus();
    runIcon_->setImage(nullptr);
}

void CopyScreen::onTimer(const Ref<Event>& e) {
    if (!TimerEv::cast(e) || !animating_) return;
    const Ref<ImageList>& frames = Resources::get().runFrames;
    if (!frames || frames->empty()) return;
    // Brings the index back into range if the list is now shorter than it was at the last tick.
    if (frame_ >= frames->size()) frame_ = 0;
    runIcon_->setImage(frames->at(frame_));
    // Wraps after the last frame: with three frames the ticks show 0, 1, 2 and then 0 again.
    if (++frame_ == frames->size()) frame_ = 0;
}
