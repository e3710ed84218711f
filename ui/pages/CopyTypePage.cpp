#include "ui/pages/CopyTypePage.h"

#include "runtime/gui/Filler.h"
#include "runtime/gui/Keyboard.h"
#include "runtime/gui/Layout.h"
#include "ui/widgets/WeakListener.h"

namespace {
constexpr int kDisk = 0, kPartition = 1, kImage = 2;  // place of a tile in its column
constexpr s32 kTileGap = 15;
constexpr s32 kColumnGap = 12;

int sideOf(int number) { return number / 3; }
int placeOf(int number) { return number % 3; }
int numberOf(int side, int place) { return side * 3 + place; }
// The column place of a kind: 1 disk, 2 partition, anything else image.
int placeOfKind(int k) { return k == 1 ? kDisk : k == 2 ? kPartition : kImage; }
}  // namespace

Ref<CopyTypePage> CopyTypePage::create() {
    Ref<CopyTypePage> p(new CopyTypePage());
    p->buildLayout();
    return p;
}

void CopyTypePage::buildLayout() {
    root_ = Container::create(0, 0);
    root_->setLayout(VLayout::create());
    row_ = Container::create(0, 0);
    Ref<HLayout> rowLayout = HLayout::create(kColumnGap);
    rowLayout->setMainAlign(3);
    row_->setLayout(rowLayout);
    sourceColumn_ = buildColumn(0, true);
    arrowColumn_ = Container::create(0, 0);
    arrowColumn_->setLayout(VLayout::create());
    arrowColumn_->setAlignment(3);
    arrow_ = ImageField::create(Resources::get().arrow[0][0]);
    arrowColumn_->add(arrow_);
    targetColumn_ = buildColumn(1, false);
    row_->add(sourceColumn_);
    row_->add(arrowColumn_);
    row_->add(targetColumn_);
    root_->add(row_);
    tiles_[0][kDisk]->setSelected(true);
    tiles_[1][kDisk]->setSelected(true);
    root_->addListener(WeakListener<CopyTypePage>::create(this));
}

Ref<Container> CopyTypePage::buildColumn(int side, bool labelFirst) {
    Ref<Container> column = Container::create(0, 0);
    column->setLayout(VLayout::create());
    column->setAlignment(3);
    for (int place = kDisk; place <= kImage; ++place) {
        if (place != kDisk) column->add(Filler::create(1, kTileGap));
        tiles_[side][place] = KindTile::create(place + 1, labelFirst);
        // The tiles of a column line up on their pictures, next to the arrow.
        tiles_[side][place]->component()->setAlignment(labelFirst ? 2 : 1);
        column->add(tiles_[side][place]->component());
    }
    return column;
}

void CopyTypePage::selectKind(int side, int k) {
    kindOf(side) = k;
    const int chosen = placeOfKind(k);
    for (int place = kDisk; place <= kImage; ++place) tiles_[side][place]->setSelected(place == chosen);
    updateArrow();
}

void CopyTypePage::setSourceKind(int k) { selectKind(0, k); }
void CopyTypePage::setTargetKind(int k) { selectKind(1, k); }

void CopyTypePage::updateArrow() {
    arrow_->setImage(Resources::get().arrow[placeOfKind(sourceKind_)][placeOfKind(targetKind_)]);
}

int CopyTypePage::hitTest(Point p) const {
    const Point inRow{p.x - row_->bounds().x, p.y - row_->bounds().y};
    for (int side = 0; side < 2; ++side) {
        const Ref<Container>& column = side == 0 ? sourceColumn_ : targetColumn_;
        if (!column->bounds().contains(inRow)) continue;
        const Point inColumn{inRow.x - column->bounds().x, inRow.y - column->bounds().y};
        for (int place = kDisk; place <= kImage; ++place)
            if (tiles_[side][place]->component()->bounds().contains(inColumn)) return numberOf(side, place);
        return kNoTile;
    }
    return kNoTile;
}

int CopyTypePage::cursor() const {
    for (int n = 0; n < kTiles; ++n)
        if (tile(n)->isHighlighted()) return n;
    return kNoTile;
}

void CopyTypePage::highlightOnly(int number) {
    for (int n = 0; n < kTiles; ++n)
        if (n != number && tile(n)->isHighlighted()) tile(n)->setHighlighted(false);
    if (!tile(number)->isHighlighted()) tile(number)->setHighlighted(true);
}

void CopyTypePage::clearHighlights(int side) {
    for (int place = kDisk; place <= kImage; ++place)
        if (tiles_[side][place]->isHighlighted()) tiles_[side][place]->setHighlighted(false);
}

void CopyTypePage::moveCursor(int from, int to) {
    if (from != kNoTile) tile(from)->setHighlighted(false);
    tile(to)->setHighlighted(true);
}

bool CopyTypePage::choose(int number) {
    const int side = sideOf(number);
    const int place = placeOf(number);
    if (place == kImage && kindOf(1 - side) == 3) return false;
    selectKind(side, place + 1);
    return true;
}

void CopyTypePage::onPointerMove(const Ref<MouseEv>& e) {
    const int hit = hitTest(e->pos());
    if (hit == kNoTile) return;
    if (!root_->hasFocus()) root_->requestFocus();
    if (!tile(hit)->isSelected()) highlightOnly(hit);
}

void CopyTypePage::onPointerPress(const Ref<MouseEv>& e) {
    if (!root_->hasFocus()) root_->requestFocus();
    const int hit = hitTest(e->pos());
    if (hit == kNoTile) return;
    const bool wasHighlighted = tile(hit)->isHighlighted();
    if (!choose(hit)) return;
    if (wasHighlighted) {
        const int side = sideOf(hit);
        moveCursor(hit, numberOf(side, placeOf(hit) == kDisk ? kPartition : kDisk));
    }
}

void CopyTypePage::onFocusGained(const Ref<FocusEv>&) {
    tiles_[0][kImage]->setHighlighted(false);
    clearHighlights(1);
    const int first = sourceKind_ == 1 ? kPartition : kDisk;
    tiles_[0][first == kPartition ? kDisk : kPartition]->setHighlighted(false);
    tiles_[0][first]->setHighlighted(true);
}

void CopyTypePage::onFocusLost(const Ref<FocusEv>&) {
    clearHighlights(0);
    clearHighlights(1);
}

void CopyTypePage::onKey(const Ref<KeyEv>& e) {
    const int at = cursor();
    if (at == kNoTile) return;
    const int side = sideOf(at);
    const int place = placeOf(at);
    auto selected = [&](int p) { return tiles_[side][p]->isSelected(); };
    switch (e->code()) {
    case KeyCode::Left:
        if (side != 1) return;
        clearHighlights(1);
        tiles_[0][tiles_[0][kDisk]->isSelected() ? kPartition : kDisk]->setHighlighted(true);
        return;
    case KeyCode::Right:
        if (side != 0) return;
        clearHighlights(0);
        tiles_[1][tiles_[1][kDisk]->isSelected() ? kPartition : kDisk]->setHighlighted(true);
        return;
    case KeyCode::Down:
        if (place == kDisk) moveCursor(at, numberOf(side, selected(kPartition) ? kImage : kPartition));
        else if (place == kPartition && !selected(kImage)) moveCursor(at, numberOf(side, kImage));
        return;
    case KeyCode::Up:
        if (place == kPartition && !selected(kDisk)) moveCursor(at, numberOf(side, kDisk));
        else if (place == kImage) moveCursor(at, numberOf(side, selected(kPartition) ? kDisk : kPartition));
        return;
    case KeyCode::Select:
        if (choose(at)) moveCursor(at, numberOf(side, place == kDisk ? kPartition : kDisk));
        return;
    default:
        return;
    }
}

void CopyTypePage::onEvent(const Ref<Event>& e) {
    if (Ref<MouseEv> m = MouseEv::cast(e)) {
        if (m->type() == MouseEv::Press) onPointerPress(m);
        else if (m->type() == MouseEv::Move) onPointerMove(m);
    } else if (Ref<FocusEv> f = FocusEv::cast(e)) {
        if (f->type() == FocusEv::Gained) onFocusGained(f);
        else if (f->type() == FocusEv::Lost) onFocusLost(f);
    } else if (Ref<KeyEv> k = KeyEv::cast(e)) {
        if (k->type() == KeyEv::Pressed) onKey(k);
    }
}
