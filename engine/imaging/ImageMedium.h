#pragma once
// A read-only view of a whole image, answered from its header's stream descriptors:
// size, kind, date, compression, completeness, density and the sectors it spans.
#include "engine/imaging/ImageHeader.h"

class ImageMedium : public virtual Object {
public:
    // Image kinds.
    static constexpr u32 kRawImage = 0;
    static constexpr u32 kDiskImage = 1;
    static constexpr u32 kVolumeImage = 2;

    // Null without a header.
    static Ref<ImageMedium> create(Ref<ImageHeader> header);

    virtual Ref<String> name();
    // Bytes of stream data: the sum of all descriptors' lengths.
    virtual u64 totalSize();
    // 0 no stream or a raw first stream; 2 a single volume stream; 1 otherwise.
    virtual u32 kind();
    // 1 when any stream lists the zlib filter.
    virtual u32 isCompressed();
    // day, month, year, hour, minute, second; nothing for a null pointer.
    virtual void getDate(u32* six);
    // Selector 1: the highest sector the streams reach + 1 (1 without streams); any
    // other selector: the highest block of the first volume stream, or 0.
    virtual u64 sectors(u32 selector);
    virtual bool hasIncompleteStream();
    // The geometry record (each pointer may be null); answers whether it is valid.
    virtual bool getGeometry(u64* a, u64* b, u64* c);
    virtual bool isType4();
    // Every stream holds a block for each number up to its highest.
    virtual bool isDense();

    void setGeometry(u64 a, u64 b, u64 c) noexcept;
    const Ref<ImageHeader>& header() const noexcept { return header_; }

private:
    explicit ImageMedium(Ref<ImageHeader> header) : header_(std::move(header)) {}
    Ref<ImageHeader> header_;
    u64 geometry_[3] = {0, 0, 0};
    bool geometryValid_ = false;
};
