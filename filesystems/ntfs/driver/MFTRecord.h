#pragma once
// One MFT record of the driver in memory: its header fields, its attributes (found,
// replaced, inserted and removed through the shared attribute walker) and the write back
// into the MFT's record cache. A record that carries an $ATTRIBUTE_LIST has attributes in
// extension records that this driver does not rewrite; such a record is never changed.
//
// A record never outlives the MFT it came from (the MFT's owner drops every object made
// from it first).
#include <vector>

#include "filesystems/ntfs/AttributeWalker.h"
#include "runtime/core/String.h"

class MFT;

class MFTRecord : public virtual Object {
public:
    static constexpr u32 kAppend = ~0u;

    // The record in use with this number; null (with a line) when it cannot be read, is
    // damaged, not in use or an extension record.
    [[nodiscard]] static Ref<MFTRecord> load(MFT& mft, u32 number);
    // A new empty record with a free number; null when the MFT has none.
    [[nodiscard]] static Ref<MFTRecord> create(MFT& mft);

    [[nodiscard]] u32 number() const noexcept { return number_; }
    [[nodiscard]] u16 sequence() const noexcept;
    void setSequence(u16 sequence);
    [[nodiscard]] u16 linkCount() const noexcept;
    void setLinkCount(u16 n);
    [[nodiscard]] u16 flags() const noexcept;
    void setFlags(u16 flags);
    [[nodiscard]] bool isDirectory() const noexcept;
    // The current next-attribute instance, which then grows by one.
    [[nodiscard]] u16 nextInstance();
    [[nodiscard]] bool hasAttributeList() const;

    // The n-th attribute of type (any name); null when there is none.
    [[nodiscard]] u8* find(u32 type, u32 n = 0) const;
    // The first attribute of type with this name (8-bit characters); its index among the
    // attributes of the type in *n.
    [[nodiscard]] u8* findNamed(u32 type, const char* name, u32* n) const;
    // Replaces the n-th attribute of type, or (n = kAppend or no such attribute) inserts it
    // in type order. False when the record has no room or must not change.
    [[nodiscard]] bool set(u32 type, const u8* attribute, u32 n);
    [[nodiscard]] bool remove(u32 type, u32 n);
    // Bytes in use updated, the record into the MFT's cache.
    [[nodiscard]] bool write();
    [[nodiscard]] bool modifiable() const;

    [[nodiscard]] u8* bytes() noexcept { return buf_.data(); }
    MFT& mft() const noexcept { return *mft_; }

private:
    MFTRecord(MFT& mft, u32 number, std::vector<u8> bytes);
    AttributeWalker walker() const;
    [[nodiscard]] u32 firstAttribute() const noexcept;

    MFT* mft_;
    u32 number_;
    mutable std::vector<u8> buf_;
};
