#pragma once
// One tile of the copy-type page: the picture and name of a kind (1 disk, 2 partition,
// anything else image). The picture shows whether the tile is the chosen kind of its
// column (selected wins), carries the pointer or keyboard highlight, or neither.
#include "app/Resources.h"
#include "runtime/gui/ImageField.h"
#include "runtime/gui/Label.h"

class KindTile : public virtual Object {
public:
    static constexpr u32 kHighlightText = 0xFFFFFF;
    static constexpr u32 kText = 0x000000;

    // labelFirst puts the name before the picture (the source column faces outwards).
    static Ref<KindTile> create(int kind, bool labelFirst);

    bool isHighlighted() const noexcept { return highlighted_; }
    void setHighlighted(bool on);
    bool isSelected() const noexcept { return selected_; }
    void setSelected(bool on);
    void refreshImage();

    int kind() const noexcept { return kind_; }
    const Ref<Comp>& component() const noexcept { return root_; }
    const Ref<ImageField>& image() const noexcept { return image_; }
    const Ref<Label>& label() const noexcept { return label_; }

private:
    KindTile() = default;
    void showDiskImage();
    void showPartitionImage();
    void showImageImage();
    void showLook(const KindImages& pictures);

    Ref<Comp> root_;
    Ref<ImageField> image_;
    Ref<Label> label_;
    int kind_ = 3;
    bool selected_ = false;
    bool highlighted_ = false;
};
