/*
 * Reads, writes and resizes the unnamed $DATA of a file record. openData turns the record, and
 * where needed its extension records, into one DataAttribute and decides whether it may be
 * changed. write and resize work on data_ first, and storeData then puts the attribute into the
 * record and writes that. read touches only data_.
 */
#include "filesystems/ntfs/driver/NTFSFile.h"

#include <algorithm>

#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/AttributeList.h"
#include "filesystems/ntfs/NtfsRecord.h"
#include "filesystems/ntfs/driver/MFT.h"
#include "filesystems/ntfs/NtfsLayout.h"
#include "filesystems/ntfs/driver/NtfsObjects.h"
#include "filesystems/ntfs/driver/ValueResize.h"
#include "runtime/core/Mem.h"

using namespace ntfs;

namespace {

// Bounds the buffer of zeroFill to 64 KiB, however large the gap is.
constexpr u64 kZeroChunk = 64u << 10;

// A copy of the unnamed $DATA extent starting at startVcn in record number (an extension
// record of the file).
[[nodiscard]] bool extentAttribute(MFT& mft, u32 number, u64 startVcn, std::vector<u8>* out) {
    std::vector<u8> b(mft.recordSize());
    if (!mft.readRecord(number, b.data())) return false;
    const u32 first = loadField(b.data(), &MftRecordHeader::firstAttribute);
    if (first >= mft.recordSize()) return false;
    for (AttributeCursor c(b.data() + first, mft.recordSize() - first); c.valid(); c.next()) {
        const u8* a = c.attribute();
        // Named $DATA attributes are other streams of the file and must not be mixed into its
        // contents.
        if (c.type() != kAttrData || c.header().nameLength) continue;
        // A resident attribute has no firstVcn field; its value starts at 0.
        const u64 vcn = c.header().nonResident ? loadField(a, &NonResidentHeader::firstVcn) : 0;
        if (vcn != startVcn) continue;
        out->assign(a, a + c.length());
        return true;
    }
    return false;
}

// The runs of the $DATA extent starting at startVcn in extension record number.
[[nodiscard]] bool extentPieces(MFT& mft, u32 number, u64 startVcn, std::vector<RunPiece>* out) {
    std::vector<u8> a;
    if (!extentAttribute(mft, number, startVcn, &a) || !loadField(a.data(), &AttributeHeader::nonResident)) return false;
    const u32 runOffset = loadField(a.data(), &NonResidentHeader::runOffset);
    // Decoded into a local list first, so out stays as it was when the mapping pairs are damaged.
    std::vector<RunPiece> pieces;
    if (decodeMappingPairs(a.data() + runOffset, u32(a.size()) - runOffset, mft.context().clusterCount, &pieces) !=
        PairsError::None)
        return false;
    out->insert(out->end(), pieces.begin(), pieces.end());
    return true;
}

// The holder of the unnamed $DATA's first extent, from the attribute list; 0 for none.
[[nodiscard]] u32 firstExtentHolder(MFTRecord& record) {
    const AttributeList list(record.find(kAttrAttributeList), record.mft().context());
    for (u32 i = 0; list.valid() && i < list.entries().count(); ++i) {
        const AttributeListEntry& e = list.entries().at(i);
        if (e.type == kAttrData && e.nameLength == 0 && e.startVcn == 0) return u32(referenceRecord(e.baseReference));
    }
    return 0;
}

// One attribute holding the runs of every extent of a $DATA spread over extension records.
[[nodiscard]] Ref<DataAttribute> joinExtents(MFTRecord& record, const u8* firstExtent) {
    MFT& mft = record.mft();
    const AttributeList list(record.find(kAttrAttributeList), mft.context());
    if (!list.valid()) return nullptr;
    std::vector<const AttributeListEntry*> extents;
    for (u32 i = 0; i < list.entries().count(); ++i) {
        const AttributeListEntry& e = list.entries().at(i);
        if (e.type == kAttrData && e.nameLength == 0) extents.push_back(&e);
    }
    // The check below needs ascending VCNs, as each extent must start where the one before it
    // ended.
    std::sort(extents.begin(), extents.end(), [](auto* a, auto* b) { return a->startVcn < b->startVcn; });
    std::vector<RunPiece> pieces;
    // The VCN at which the next extent must start. If the extent at 0 has runs of 100 clusters,
    // the next entry must have startVcn 100.
    u64 next = 0;
    for (const AttributeListEntry* e : extents) {
        const u32 holder = u32(referenceRecord(e->baseReference));
        if (e->startVcn != next) return nullptr; // a missing or repeated extent
        const size_t before = pieces.size();
        // The extent in the base record is the one the caller passed; the others are read from
        // their own records.
        if (holder == record.number()) {
            const u32 runOffset = loadField(firstExtent, &NonResidentHeader::runOffset);
            if (decodeMappingPairs(firstExtent + runOffset, loadField(firstExtent, &AttributeHeader::length) - runOffset, mft.context().clusterCount,
                                   &pieces) != PairsError::None)
                return nullptr;
        } else if (!extentPieces(mft, holder, e->startVcn, &pieces)) {
            return nullptr;
        }
        // Only the runs this extent added are counted, from before onwards.
        for (size_t i = before; i < pieces.size(); ++i) next += pieces[i].count;
    }
    const u32 runOffset = loadField(firstExtent, &NonResidentHeader::runOffset);
    const u32 pairs = encodedPairsSize(pieces.data(), pieces.size());
    // Rounded up to 8 bytes: a run offset of 64 with 13 bytes of pairs gives 80.
    std::vector<u8> b((runOffset + pairs + 7) & ~7u, 0);
    // The first extent's header carries the sizes of the whole attribute, so it serves for the
    // joined one. Only its length and last VCN have to be set anew.
    Mem::copy(b.data(), firstExtent, runOffset);
    (void)encodeMappingPairs(pieces.data(), pieces.size(), b.data() + runOffset, pairs);  // sized above
    storeField(b.data(), &AttributeHeader::length, u32(b.size()));
    // VCNs count from 0: 350 clusters end at VCN 349.
    storeField(b.data(), &NonResidentHeader::lastVcn, next - 1);
    Ref<DataAttribute> joined(new DataAttribute(b.data(), mft.context()));
    return joined->valid() ? joined : nullptr;
}

// Whether two runs of the list share a cluster (a damaged list: writing through it would
// overwrite its own data).
[[nodiscard]] bool runsOverlap(const DataRuns& runs) {
    std::vector<std::pair<u64, u64>> real;
    for (u32 i = 0; i < runs.runCount(); ++i)
        if (!runs.runAt(i).sparse()) real.emplace_back(runs.runAt(i).lcn, runs.runAt(i).clusterCount);
    // Once sorted by start, comparing neighbours is enough: if any two runs overlap, some
    // neighbours do too. {100, 10} and {105, 4} overlap since 110 > 105, while {100, 10} and {110,
    // 4} only touch. Sparse runs occupy no clusters and are left out.
    std::sort(real.begin(), real.end());
    for (size_t i = 1; i < real.size(); ++i)
        if (real[i - 1].first + real[i - 1].second > real[i].first) return true;
    return false;
}

} // namespace

Ref<DataAttribute> NTFSFile::openData(MFTRecord& record, bool* changeable) {
    *changeable = record.modifiable();
    // The steps from here: find the attribute here or in an extension record, refuse changes if
    // its runs overlap, then join the extents if this one does not cover the allocated size.
    const u8* attr = record.findNamed(kAttrData, "", nullptr);
    // The data may begin in an extension record.
    std::vector<u8> moved;
    if (!attr && record.hasAttributeList()) {
        const u32 holder = firstExtentHolder(record);
        // A holder equal to this record contradicts the search above, which found no $DATA here,
        // so the list is not followed.
        if (!holder || holder == record.number() || !extentAttribute(record.mft(), holder, 0, &moved)) return nullptr;
        attr = moved.data();
    }
    if (!attr) return nullptr;
    Ref<DataAttribute> data(new DataAttribute(attr, record.mft().context()));
    if (!data->valid()) return nullptr;
    if (!data->resident() && runsOverlap(*data->runs())) {
        record.mft().note("runs of record ", record.number(), " overlap; the file is not changed");
        *changeable = false;
    }
    if (data->resident() || !record.hasAttributeList()) return data;
    const u32 cluster = record.mft().context().clusterBytes();
    // If this extent's runs cover the allocated size, nothing lies elsewhere. With 4096-byte
    // clusters and 1 MiB allocated, 256 clusters are needed; an extent of 200 has to be joined
    // with others.
    if (data->runs()->totalClusters() * cluster >= data->allocatedSize()) return data;
    return joinExtents(record, attr);
}

// A file without readable $DATA still opens, so it can be named and removed; its size is 0, and
// read and write move nothing.
Ref<NTFSFile> NTFSFile::open(NtfsObjects& objects, u32 number) {
    Ref<MFTRecord> record = MFTRecord::load(objects.mft(), number);
    if (!record || record->isDirectory()) return nullptr;
    bool changeable = false;
    Ref<DataAttribute> data = openData(*record, &changeable);
    if (!data && record->findNamed(kAttrData, "", nullptr)) objects.mft().note("damaged $DATA in record ", number);
    return Ref<NTFSFile>(new NTFSFile(objects, record, data, changeable));
}

Ref<NTFSFile> NTFSFile::create(NtfsObjects& objects) {
    Ref<MFTRecord> record = MFTRecord::create(objects.mft());
    if (!record) return nullptr;
    const VolumeContext& context = objects.mft().context();
    Ref<DataAttribute> data(new DataAttribute(context, kAttrData, String::create()));
    // An empty file starts with a resident value of length 0 and takes no clusters.
    data = withResidentValueLength(*data, 0, context);
    data->setAttributeId(record->nextInstance());
    if (!addStandardInformation(*record) || !record->set(kAttrData, data->bytes(), MFTRecord::kAppend) || !record->write()) {
        (void)objects.mft().freeRecord(*record);  // best-effort undo; null tells the failure
        return nullptr;
    }
    return Ref<NTFSFile>(new NTFSFile(objects, record, data, true));
}

u64 NTFSFile::allocatedSize() const {
    if (!data_) return 0;
    // A resident value takes room in the record in steps of 8 bytes: 13 bytes count as 16.
    return data_->resident() ? (data_->dataSize() + 7) & ~u64(7) : data_->allocatedSize();
}

u64 NTFSFile::read(u64 position, u64 length, u8* out) {
    if (!data_ || position >= data_->dataSize()) return 0;
    return data_->read(position, std::min(length, data_->dataSize() - position), out);
}

// The initialized size moves only after all zeros are written, so after a failed write it still
// ends before the gap. data_ must be non-resident.
bool NTFSFile::zeroFill(u64 from, u64 to) {
    const std::vector<u8> zeros(kZeroChunk, 0);
    for (u64 at = from; at < to;) {
        const u64 n = std::min<u64>(kZeroChunk, to - at);
        if (data_->write(at, n, zeros.data()) != n) return false;
        at += n;
    }
    return data_->setSizes(data_->dataSize(), to);
}

// Never grows the file; a caller that wants more room calls resize first. At size 1000, writing
// 200 bytes at 900 moves 100.
u64 NTFSFile::write(u64 position, u64 length, const u8* in) {
    if (!data_ || !changeable_ || !modifiable()) return 0;
    const u64 size = data_->dataSize();
    if (position >= size) return 0;
    length = std::min(length, size - position);
    // With 4096 bytes initialized and a write at 10000, bytes 4096 to 9999 are zeroed first.
    if (!data_->resident() && position > data_->initializedSize() && !zeroFill(data_->initializedSize(), position))
        return 0;
    const u64 n = data_->write(position, length, in);
    // Uses n, not length, so a short write does not declare unwritten bytes initialized.
    if (!data_->resident() && position + n > data_->initializedSize()) data_->setSizes(size, position + n);
    touch();
    // Bytes count as written only once the record describing them is stored.
    return storeData() ? n : 0;
}

u64 NTFSFile::resize(u64 size) {
    if (!data_ || !changeable_ || !modifiable()) return dataSize();
    const u64 old = data_->dataSize();
    // The size reached may differ from the one asked for, so callers must use the returned value.
    const u64 result = resizeAttributeValue(data_, size, false, record_->mft().context());
    touch();
    if (storeData()) return result;
    // The record cannot hold the new runs: go back to the old size.
    // Best-effort undo: the size answered is the one the attribute holds now.
    (void)resizeAttributeValue(data_, old, false, record_->mft().context());
    (void)storeData();
    return dataSize();
}

// A resident value may have outgrown the record. It is then moved out to clusters and the
// attribute, now only runs, is set again at the same place. A non-resident attribute has no such
// way out and fails at once.
bool NTFSFile::storeData() {
    u32 n = 0;
    if (!record_->findNamed(kAttrData, "", &n)) n = MFTRecord::kAppend;
    if (!record_->set(kAttrData, data_->bytes(), n)) {
        if (!data_->resident() || !data_->makeNonResident() || !record_->set(kAttrData, data_->bytes(), n)) {
            if (record_->mft().printer())
                record_->mft().printer()->print("Resizing the Data-Region failed, tried to make Data non-Resident failed");
            return false;
        }
    }
    if (!record_->write()) {
        if (record_->mft().printer()) record_->mft().printer()->print("Could not Write rec to disk!!");
        return false;
    }
    return true;
}
