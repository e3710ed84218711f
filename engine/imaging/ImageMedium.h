#pragma once
// A read-only view of a whole image, answered from its header's stream descriptors:
// size, kind, date, compression, completeness, density and the sectors it spans.
#include "engine/imaging/ImageFacts.h"
#include "engine/imaging/ImageHeader.h"

class ImageMedium : public ImageFacts {
public:
    // Image kinds.
    static constexpr u32 kRawImage = 0;
    static constexpr u32 kDiskImage = 1;
    static constexpr u32 kVolumeImage = 2;

    // Null without a header, or for one whose numbers overflow (ImageHeader::numbersFault).
    [[nodiscard]] static Ref<ImageMedium> create(Ref<ImageHeader> header);

    [[nodiscard]] Ref<String> name() override;
    [[nodiscard]] u64 totalSize() override;
    [[nodiscard]] u32 kind() override;
    [[nodiscard]] u32 isCompressed() override;
    void getDate(u32* six) override;
    // Selector 1: the highest sector the streams reach + 1 (1 without streams); any
    // other selector: the highest block of the first volume stream, or 0.
    [[nodiscard]] u64 sectors(u32 selector) override;
    [[nodiscard]] bool hasIncompleteStream() override;
    [[nodiscard]] bool getGeometry(u64* a, u64* b, u64* c) override;
    [[nodiscard]] bool isType4() override;
    [[nodiscard]] bool isDense() override;

    void setGeometry(u64 a, u64 b, u64 c) noexcept;
    // The name of the folder the image was found in; name() answers it from then on.
    void setFolderName(Ref<String> folder) { folderName_ = std::move(folder); }
    const Ref<ImageHeader>& header() const noexcept { return header_; }

private:
    explicit ImageMedium(Ref<ImageHeader> header) : header_(std::move(header)) {}
    Ref<ImageHeader> header_;
    Ref<String> folderName_;
    u64 geometry_[3] = {0, 0, 0};
    bool geometryValid_ = false;
};
