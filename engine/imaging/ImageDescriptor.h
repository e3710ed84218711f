#pragma once
// One image found on a medium, as the image listing hands it to the main program: a
// snapshot of what its image medium answered, holding no reference to the image.
#include "engine/imaging/ImageFacts.h"


class SIEVRA_API ImageDescriptor : public ImageFacts {
public:
    // Null without a medium.
    [[nodiscard]] static Ref<ImageDescriptor> create(const Ref<ImageFacts>& medium);

    [[nodiscard]] Ref<String> name() override;
    [[nodiscard]] u64 totalSize() override;
    [[nodiscard]] u32 kind() override;
    [[nodiscard]] u32 isCompressed() override;
    void getDate(u32* six) override;
    // Selector 2 answers 2; any other the sectors the image's content spans.
    [[nodiscard]] u64 sectors(u32 selector) override;
    [[nodiscard]] bool hasIncompleteStream() override;
    [[nodiscard]] bool getGeometry(u64* a, u64* b, u64* c) override;
    [[nodiscard]] bool isType4() override;
    [[nodiscard]] bool isDense() override;

private:
    ImageDescriptor() = default;

    Ref<String> name_;
    u64 totalSize_ = 0;
    u32 kind_ = 0;
    u32 compressed_ = 0;
    u32 date_[6] = {};
    u64 contentSectors_ = 0;
    u64 selectorTwo_ = 2;
    bool incomplete_ = false;
    bool geometryValid_ = false;
    u64 geometry_[3] = {};
    bool type4_ = false;
    bool dense_ = false;
};
