#pragma once
// Page 0 of the wizard: what to copy from (left column) and to (right column), one tile
// per kind (1 disk, 2 partition, 3 image), with the picture of the chosen pair between
// the columns. Any pair but image to image may be chosen, with the pointer (pointing
// highlights, pressing selects) or the keyboard (a highlight cursor and Select). The
// page tells nobody of a change: the controller reads the kinds when Next is pressed.
#include "runtime/gui/Container.h"
#include "ui/pages/KindTile.h"

class CopyTypePage : public EventListener {
public:
    static constexpr int kNoTile = -1;
    // Tiles by hit-test number: 0 to 2 the source disk, partition and image, 3 to 5
    // the target tiles in the same order.
    static constexpr int kTiles = 6;

    static Ref<CopyTypePage> create();

    int sourceKind() const noexcept { return sourceKind_; }
    // Any value: 1 disk, 2 partition, anything else selects the image tile.
    void setSourceKind(int k);
    int targetKind() const noexcept { return targetKind_; }
    void setTargetKind(int k);
    void updateArrow();

    void onPointerMove(const Ref<MouseEv>& e);
    void onPointerPress(const Ref<MouseEv>& e);
    void onFocusGained(const Ref<FocusEv>& e);
    void onFocusLost(const Ref<FocusEv>& e);
    void onKey(const Ref<KeyEv>& e);
    // The tile under a point of the page (page coordinates); kNoTile for none.
    int hitTest(Point p) const;

    void onEvent(const Ref<Event>& e) override;

    Ref<Comp> component() const { return root_; }
    const Ref<KindTile>& tile(int number) const { return tiles_[number / 3][number % 3]; }
    const Ref<ImageField>& arrow() const noexcept { return arrow_; }

private:
    CopyTypePage() = default;
    void buildLayout();
    Ref<Container> buildColumn(int side, bool labelFirst);
    // The highlighted tile's number, kNoTile when none is.
    int cursor() const;
    void highlightOnly(int number);
    void clearHighlights(int side);
    void moveCursor(int from, int to);
    // Selects a tile in its column and sets that column's kind; false (nothing changed)
    // for an image tile while the other column's kind is image.
    bool choose(int number);
    int& kindOf(int side) { return side == 0 ? sourceKind_ : targetKind_; }
    int kindOf(int side) const { return side == 0 ? sourceKind_ : targetKind_; }
    void selectKind(int side, int k);

    int sourceKind_ = 1;
    int targetKind_ = 1;
    Ref<Container> root_;
    Ref<Container> row_;
    Ref<Container> sourceColumn_, arrowColumn_, targetColumn_;
    Ref<KindTile> tiles_[2][3];  // [side 0 source, 1 target][0 disk, 1 partition, 2 image]
    Ref<ImageField> arrow_;
};
