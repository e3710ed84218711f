#include "ui/pages/KindTile.h"

#include "app/Resources.h"
#include "runtime/gui/Filler.h"
#include "runtime/gui/Layout.h"
#include "ui/widgets/UiFonts.h"

namespace {
TextId kindName(int kind) {
    if (kind == 1) return TXT_DISK;
    if (kind == 2) return TXT_PARTITION;
    return TXT_IMAGE;
}
}  // namespace

Ref<KindTile> KindTile::create(int kind, bool labelFirst) {
    Ref<KindTile> t(new KindTile());
    t->kind_ = kind;
    t->root_ = Comp::create();
    t->root_->setLayout(HLayout::create());
    t->image_ = ImageField::create();
    t->image_->setAlignment(3);
    t->label_ = Label::create(uiText(kindName(kind)), UiFonts::bold(), kText);
    t->label_->setAlignment(3);
    if (labelFirst) {
        t->root_->add(t->label_);
        t->root_->add(Filler::create(10, 0));
        t->root_->add(t->image_);
    } else {
        t->root_->add(t->image_);
        t->root_->add(Filler::create(10, 0));
        t->root_->add(t->label_);
    }
    t->refreshImage();
    return t;
}

void KindTile::setHighlighted(bool on) {
    highlighted_ = on;
    label_->setColour(on ? kHighlightText : kText);
    refreshImage();
}

void KindTile::setSelected(bool on) {
    selected_ = on;
    refreshImage();
}

void KindTile::refreshImage() {
    if (kind_ == 1) showDiskImage();
    else if (kind_ == 2) showPartitionImage();
    else showImageImage();
}

void KindTile::showDiskImage() { showLook(Resources::get().disk); }
void KindTile::showPartitionImage() { showLook(Resources::get().partition); }
void KindTile::showImageImage() { showLook(Resources::get().image); }

void KindTile::showLook(const KindImages& pictures) {
    if (selected_) image_->setImage(pictures.tile);
    else if (highlighted_) image_->setImage(pictures.tileHover);
    else image_->setImage(pictures.tileDisabled);
}
