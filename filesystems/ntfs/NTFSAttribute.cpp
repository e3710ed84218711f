/*
 * Holds a private copy of one attribute record and reads or changes its header fields in place.
 * Resident attributes carry their value in the record, while non-resident ones describe clusters
 * through a run list that is decoded on first use and cached. setRuns() rewrites the encoded
 * pairs, the header fields derived from them and the cache together, so that they agree.
 */
#include "filesystems/ntfs/NTFSAttribute.h"

#include "engine/base/Logger.h"
#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/NtfsRecord.h"
#include "runtime/core/Mem.h"

using namespace ntfs;

NTFSAttribute::NTFSAttribute(const u8* bytes, u32 length, Ref<NTFSBootInfo> boot)
    : bytes_(bytes, bytes + length), boot_(std::move(boot)) {}

u32 NTFSAttribute::type() const noexcept { return loadField(bytes_.data(), &AttributeHeader::type); }

bool NTFSAttribute::nameIs(const u16* name, u32 units) const { return attributeNameIs(bytes_.data(), name, units); }

const u8* NTFSAttribute::value() const noexcept {
    return isResident() ? bytes_.data() + loadField(bytes_.data(), &ResidentHeader::valueOffset) : nullptr;
}

u32 NTFSAttribute::valueLength() const noexcept {
    return isResident() ? loadField(bytes_.data(), &ResidentHeader::valueLength) : 0;
}

u64 NTFSAttribute::dataSize() const noexcept {
    return isResident() ? valueLength() : loadField(bytes_.data(), &NonResidentHeader::dataSize);
}

// The cache is filled with an empty list before anything can fail, so resident and damaged
// attributes both answer an empty one and damage is logged once. runsValid() tells a damaged list
// from an empty one.
const ClusterRunList& NTFSAttribute::runs() {
    if (runCache_) return *runCache_;
    runCache_.emplace();
    if (isResident()) return *runCache_;
    const u32 runOffset = loadField(bytes_.data(), &NonResidentHeader::runOffset);
    std::vector<RunPiece> pieces;
    const PairsError e =
        decodeMappingPairs(bytes_.data() + runOffset, length() - runOffset, boot_->clusterCount(), &pieces);
    if (e != PairsError::None) {
        Logger::line(kLogError, "NTFS: damaged run list of attribute 0x", String::fromHex(type()), ": ",
                     pairsErrorText(e));
        runsValid_ = false;
        return *runCache_;
    }
    *runCache_ = ClusterRunList::fromPieces(pieces);
    return *runCache_;
}

bool NTFSAttribute::runsValid() {
    // Decoding has to run first, because it is what clears the flag.
    runs();
    return runsValid_;
}

bool NTFSAttribute::setRuns(const ClusterRunList& list, bool legacySparse) {
    if (isResident()) return false;
    const std::vector<RunPiece> pieces = list.pieces();
    const u32 runOffset = loadField(bytes_.data(), &NonResidentHeader::runOffset);
    const u32 pairs = encodedPairsSize(pieces.data(), pieces.size(), legacySparse);
    // Rounds the record up to a multiple of 8: pairs of 13 bytes at offset 64 end at 77 and give a
    // length of 80.
    const u32 newLength = (runOffset + pairs + 7) & ~7u;
    bytes_.resize(newLength);
    // Clears the old pairs and the padding, so no stale bytes remain behind the new terminator.
    Mem::fill(bytes_.data() + runOffset, 0, newLength - runOffset);
    (void)encodeMappingPairs(pieces.data(), pieces.size(), bytes_.data() + runOffset, pairs, legacySparse);  // sized above
    storeField(bytes_.data(), &AttributeHeader::length, newLength);
    const u64 total = list.total();
    const u64 firstVcn = loadField(bytes_.data(), &NonResidentHeader::firstVcn);
    // lastVcn is inclusive: 10 clusters from VCN 0 give 9. An empty list at VCN 0 wraps to all
    // ones.
    storeField(bytes_.data(), &NonResidentHeader::lastVcn, firstVcn + total - 1);
    storeField(bytes_.data(), &NonResidentHeader::allocatedSize, total * boot_->clusterBytes());
    runCache_ = list;
    runsValid_ = true;
    return true;
}

void NTFSAttribute::setDataSize(u64 size) {
    if (!isResident()) storeField(bytes_.data(), &NonResidentHeader::dataSize, size);
}

void NTFSAttribute::setInitializedSize(u64 size) {
    if (!isResident()) storeField(bytes_.data(), &NonResidentHeader::initializedSize, size);
}

Ref<NTFSStream> NTFSAttribute::openStream() {
    if (isResident()) return Ref<NTFSStream>(new NTFSMemoryStream(Ref<NTFSAttribute>(this)));
    return Ref<NTFSStream>(new NTFSClusterStream(runs(), boot_));
}

// Copies the whole record or nothing; 0 means that room was too small.
u32 NTFSAttribute::copyTo(u8* buffer, u32 room) const {
    if (room < length()) return 0;
    Mem::copy(buffer, bytes_.data(), length());
    return length();
}
