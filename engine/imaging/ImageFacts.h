#pragma once
// What can be asked about a whole image: the image medium answers it from the header,
// the image descriptor from the copies it took.
#include "engine/base/SievraApi.h"
#include "runtime/core/String.h"

class SIEVRA_API ImageFacts : public virtual Object {
public:
    [[nodiscard]] virtual Ref<String> name() = 0;
    // Bytes of stream data.
    [[nodiscard]] virtual u64 totalSize() = 0;
    // 0 raw image (or none), 1 disk image, 2 image of a single volume.
    [[nodiscard]] virtual u32 kind() = 0;
    // 1 when a stream lists the zlib filter.
    [[nodiscard]] virtual u32 isCompressed() = 0;
    // day, month, year, hour, minute, second; nothing for a null pointer.
    virtual void getDate(u32* six) = 0;
    [[nodiscard]] virtual u64 sectors(u32 selector) = 0;
    [[nodiscard]] virtual bool hasIncompleteStream() = 0;
    // The geometry values (each pointer may be null); answers whether they are valid.
    [[nodiscard]] virtual bool getGeometry(u64* a, u64* b, u64* c) = 0;
    // The first stream is a raw one.
    [[nodiscard]] virtual bool isType4() = 0;
    // Every stream holds a block for each number up to its highest.
    [[nodiscard]] virtual bool isDense() = 0;
};
