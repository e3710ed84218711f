/*
 * Answers each question about an image by walking the stream descriptors of the shared header.
 * Nothing is cached, so a header change shows in the next call. The loops end at the null that
 * getStream gives past the last index. The sums rely on the check made in create and do not repeat
 * it.
 */
#include "engine/imaging/ImageMedium.h"

#include <algorithm>

using namespace container;

Ref<ImageMedium> ImageMedium::create(Ref<ImageHeader> header) {
    // Its sums are made unchecked: a header whose numbers overflow them is no medium.
    if (!header || header->numbersFault()) return nullptr;
    return Ref<ImageMedium>(new ImageMedium(std::move(header)));
}

Ref<String> ImageMedium::name() { return folderName_ ? folderName_ : header_->name(); }

u64 ImageMedium::totalSize() {
    u64 total = 0;
    for (size_t i = 0; Ref<StreamDescriptor> d = header_->getStream(i); ++i) total += d->length();
    return total;
}

// An image without streams counts as raw here, while isType4 denies it. A volume stream followed
// by another stream makes a disk image.
u32 ImageMedium::kind() {
    Ref<StreamDescriptor> first = header_->getStream(0);
    if (!first || first->streamType() == kRawStream) return kRawImage;
    if (first->streamType() == kVolumeStream && header_->streamCount() == 1) return kVolumeImage;
    return kDiskImage;
}

u32 ImageMedium::isCompressed() {
    for (size_t i = 0; Ref<StreamDescriptor> d = header_->getStream(i); ++i) {
        if (d->hasFilter(ZlibFilter::kTag)) return 1;
    }
    return 0;
}

void ImageMedium::getDate(u32* six) {
    if (!six) return;
    const CreationDate& d = header_->date();
    six[0] = d.day;
    six[1] = d.month;
    six[2] = d.year;
    six[3] = d.hour;
    six[4] = d.minute;
    six[5] = d.second;
}

u64 ImageMedium::sectors(u32 selector) {
    if (selector == 1) {
        u64 end = 0;
        for (size_t i = 0; Ref<StreamDescriptor> d = header_->getStream(i); ++i) {
            // A stream starting at 2048 with highest block 99 reaches sector 2147, so the answer
            // becomes 2148.
            end = std::max(end, d->start() + d->highestBlock());
        }
        return end + 1;
    }
    for (size_t i = 0; Ref<StreamDescriptor> d = header_->getStream(i); ++i) {
        if (d->streamType() == kVolumeStream) return d->highestBlock();
    }
    return 0;
}

bool ImageMedium::hasIncompleteStream() {
    for (size_t i = 0; Ref<StreamDescriptor> d = header_->getStream(i); ++i) {
        if (d->incomplete()) return true;
    }
    return false;
}

// The outputs are filled even before setGeometry, with zeros; only the result tells whether they
// count.
bool ImageMedium::getGeometry(u64* a, u64* b, u64* c) {
    if (a) *a = geometry_[0];
    if (b) *b = geometry_[1];
    if (c) *c = geometry_[2];
    return geometryValid_;
}

void ImageMedium::setGeometry(u64 a, u64 b, u64 c) noexcept {
    geometry_[0] = a;
    geometry_[1] = b;
    geometry_[2] = c;
    geometryValid_ = true;
}

bool ImageMedium::isType4() {
    Ref<StreamDescriptor> first = header_->getStream(0);
    return first && first->streamType() == kRawStream;
}

bool ImageMedium::isDense() {
    for (size_t i = 0; Ref<StreamDescriptor> d = header_->getStream(i); ++i) {
        // Blocks count from 0: highest block 9 needs 10 blocks, and 9 of them leave a gap. An
        // image without streams is dense.
        if (d->blockCount() < d->highestBlock() + 1) return false;
    }
    return true;
}
