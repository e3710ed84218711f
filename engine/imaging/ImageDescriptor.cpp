/*
 * Asks the medium each question once, in create, and answers from the stored values afterwards, so
 * that numbers which change on the medium later do not change here.
 */
#include "engine/imaging/ImageDescriptor.h"

#include "runtime/core/Mem.h"

Ref<ImageDescriptor> ImageDescriptor::create(const Ref<ImageFacts>& medium) {
    if (!medium) return nullptr;
    Ref<ImageDescriptor> d(new ImageDescriptor);
    d->name_ = medium->name();
    d->totalSize_ = medium->totalSize();
    d->kind_ = medium->kind();
    d->compressed_ = medium->isCompressed();
    d->contentSectors_ = medium->sectors(1);
    d->incomplete_ = medium->hasIncompleteStream();
    // The three values are kept even when the medium calls them invalid; getGeometry then hands
    // out both the values and that verdict.
    d->geometryValid_ = medium->getGeometry(&d->geometry_[0], &d->geometry_[1], &d->geometry_[2]);
    d->type4_ = medium->isType4();
    d->dense_ = medium->isDense();
    medium->getDate(d->date_);
    return d;
}

Ref<String> ImageDescriptor::name() { return name_; }
u64 ImageDescriptor::totalSize() { return totalSize_; }
u32 ImageDescriptor::kind() { return kind_; }
u32 ImageDescriptor::isCompressed() { return compressed_; }

void ImageDescriptor::getDate(u32* six) {
    // Copies all six u32 values, 24 bytes, so the caller's array must have room for them.
    if (six) Mem::copy(six, date_, sizeof date_);
}

u64 ImageDescriptor::sectors(u32 selector) { return selector == 2 ? selectorTwo_ : contentSectors_; }
bool ImageDescriptor::hasIncompleteStream() { return incomplete_; }

bool ImageDescriptor::getGeometry(u64* a, u64* b, u64* c) {
    if (a) *a = geometry_[0];
    if (b) *b = geometry_[1];
    if (c) *c = geometry_[2];
    return geometryValid_;
}

bool ImageDescriptor::isType4() { return type4_; }
bool ImageDescriptor::isDense() { return dense_; }
