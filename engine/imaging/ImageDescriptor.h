#pragma once
// One image found on a medium, as the image listing hands it to the main program: a
// snapshot of what its image medium answered, holding no reference to the image.
#include "engine/SievraApi.h"
#include "runtime/core/String.h"

class ImageMedium;

class SIEVRA_API ImageDescriptor : public virtual Object {
public:
    // Null without a medium.
    static Ref<ImageDescriptor> create(const Ref<ImageMedium>& medium);

    virtual Ref<String> name();
    virtual u64 totalSize();
    virtual u32 kind();
    virtual u32 isCompressed();
    // Copies day, month, year, hour, minute, second; nothing for a null pointer.
    virtual void getDate(u32* six);
    // Selector 2 answers 2; any other the sectors the image's content spans.
    virtual u64 sectors(u32 selector);
    virtual bool hasIncompleteStream();
    virtual bool getGeometry(u64* a, u64* b, u64* c);
    virtual bool isType4();
    virtual bool isDense();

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
