#pragma once
// A view over the attribute area of one MFT record in memory (the bytes from its first
// attribute to the end of the record buffer): find, replace, insert and remove
// attributes, and the used size. Every walk checks each attribute's header and length
// and stops at the first damaged one; a damaged area is never changed.
#include "filesystems/ntfs/VolumeContext.h"

class AttributeWalker {
public:
    AttributeWalker(u8* area, u32 areaSize, VolumeContext context)
        : area_(area), areaSize_(areaSize), context_(std::move(context)) {}

    // Offset of the end marker + 8; when the area is damaged, the offset where the walk
    // stopped (+ 8, at most the area size).
    [[nodiscard]] u32 usedSize() const;
    // Whether the walk reaches the end marker over well-formed attributes.
    [[nodiscard]] bool intact() const;
    // The n-th attribute of type (from 0); false with *out null when there is none.
    [[nodiscard]] bool find(u32 type, u8** out, u32 n) const;
    // Replaces the n-th attribute of type, or inserts the attribute in type order, or
    // appends it before the end marker. False, changing nothing, without room, for a
    // damaged area or a malformed attribute.
    [[nodiscard]] bool set(u32 type, const u8* attribute, u32 n);
    // Removes the n-th attribute of type; false when there is none.
    [[nodiscard]] bool remove(u32 type, u32 n);
    // Gives the clusters of every non-resident attribute back to the context's bitmap.
    void freeClusters();

    const VolumeContext& context() const noexcept { return context_; }

private:
    // Offset of the end marker; false for a damaged area.
    [[nodiscard]] bool endOffset(u32* out) const;
    void note(const char* what) const;

    u8* area_;
    u32 areaSize_;
    VolumeContext context_;
};
