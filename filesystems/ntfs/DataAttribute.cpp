/*
 * Keeps a private copy of one attribute and moves its contents by byte position. bytes_ holds the
 * header and, for a resident attribute, the value; a non-resident one also has runs_, decoded from
 * bytes_ once in the constructor. read and write choose a path by resident_ and by whether the
 * runs are compressed. Changes to the runs reach bytes_ only through storeRuns, and the MFT record
 * itself is not touched, so the caller has to put bytes() back into it.
 */
#include "filesystems/ntfs/DataAttribute.h"

#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/Lznt1.h"
#include "filesystems/ntfs/NtfsRecord.h"
#include "runtime/core/Mem.h"

using namespace ntfs;

namespace {

// Clusters moved through a temporary buffer at a time.
constexpr u64 kWindowClusters = 256;
constexpr u64 kUnit = kCompressionUnitClusters;

// Attribute lengths are multiples of 8: 33 becomes 40, and 40 stays 40.
[[nodiscard]] u32 pad8(u32 v) { return (v + 7) & ~7u; }

// Copies instead of casting, so the offset needs no alignment. There is no bounds check: offset +
// sizeof(T) must lie inside b.
template <class T>
T field(const std::vector<u8>& b, size_t offset) {
    T v;
    Mem::copy(&v, b.data() + offset, sizeof v);
    return v;
}

template <class T>
void setField(std::vector<u8>& b, size_t offset, T v) {
    Mem::copy(b.data() + offset, &v, sizeof v);
}

// Builds header, name and a single zero value byte. With the 24-byte resident header a 4-unit name
// puts the value at 32 and pads the length from 33 to 40. Longer names are cut at 255 units, the
// most that the one-byte length field can hold.
std::vector<u8> newGeneric(u32 type, const Ref<String>& name) {
    const std::string_view n = sv(name);
    const u32 units = n.size() < 255 ? u32(n.size()) : 255;
    const u32 length = pad8(sizeof(ResidentHeader) + 2 * units + 1);
    std::vector<u8> b(length, 0);
    ResidentHeader h{};
    h.common.type = type;
    h.common.length = length;
    h.common.nameLength = u8(units);
    h.common.nameOffset = units ? sizeof(ResidentHeader) : 0;
    h.valueLength = 1;
    h.valueOffset = u16(sizeof(ResidentHeader) + 2 * units);
    Mem::copy(b.data(), &h, sizeof h);
    for (u32 i = 0; i < units; ++i) putNameUnit(b.data() + sizeof(ResidentHeader), i, u8(n[i]));
    return b;
}

} // namespace

// The parameter is moved from first, so clusterBytes_ is taken from the member; that works because
// context_ is declared before it. The length checked below comes from the attribute's own header,
// so the caller must provide that many readable bytes.
DataAttribute::DataAttribute(const u8* attribute, VolumeContext context)
    : context_(std::move(context)), clusterBytes_(context_.clusterBytes()) {
    if (!attribute || !attributeValid(attribute, loadField(attribute, &AttributeHeader::length))) {
        note("malformed attribute");
        return;
    }
    bytes_.assign(attribute, attribute + loadField(attribute, &AttributeHeader::length));
    resident_ = loadField(bytes_.data(), &AttributeHeader::nonResident) == 0;
    valid_ = true;
    if (resident_) return;
    const u16 runOffset = loadField(bytes_.data(), &NonResidentHeader::runOffset);
    const bool compressed = loadField(bytes_.data(), &NonResidentHeader::compressionUnit) != 0;
    runs_ = Ref<DataRuns>(new DataRuns(bytes_.data() + runOffset, length() - runOffset, compressed, context_));
    // The transfers divide by clusterBytes_, so a zero cluster size makes a non-resident attribute
    // invalid. bytes_ stays filled in that case, and type() and the size getters still answer.
    valid_ = runs_->valid() && clusterBytes_ != 0;
}

DataAttribute::DataAttribute(VolumeContext context, u32 type, const Ref<String>& name)
    : context_(std::move(context)), valid_(true), bytes_(newGeneric(type, name)),
      clusterBytes_(context_.clusterBytes()) {}

void DataAttribute::note(const char* what) const {
    if (context_.printer) context_.printer->print("DataAttribute: ").print(what).eol();
}

u32 DataAttribute::type() const noexcept { return bytes_.empty() ? 0 : loadField(bytes_.data(), &AttributeHeader::type); }

u64 DataAttribute::dataSize() const noexcept {
    if (bytes_.empty()) return 0;
    return resident_ ? loadField(bytes_.data(), &ResidentHeader::valueLength)
                     : loadField(bytes_.data(), &NonResidentHeader::dataSize);
}

u64 DataAttribute::allocatedSize() const noexcept {
    if (bytes_.empty()) return 0;
    return resident_ ? loadField(bytes_.data(), &ResidentHeader::valueLength)
                     : loadField(bytes_.data(), &NonResidentHeader::allocatedSize);
}

u64 DataAttribute::initializedSize() const noexcept {
    if (bytes_.empty()) return 0;
    return resident_ ? dataSize() : loadField(bytes_.data(), &NonResidentHeader::initializedSize);
}

// Only the two header fields change; clusters and the allocated size are left to the runs and
// storeRuns.
bool DataAttribute::setSizes(u64 dataSize, u64 initializedSize) {
    if (!valid_ || resident_ || initializedSize > dataSize) return false;
    storeField(bytes_.data(), &NonResidentHeader::dataSize, dataSize);
    storeField(bytes_.data(), &NonResidentHeader::initializedSize, initializedSize);
    return true;
}

// The pointer goes into bytes_ and is stale once resizeBuffer, storeRuns or makeNonResident has
// changed that buffer.
u8* DataAttribute::runArea() noexcept {
    if (!valid_ || resident_) return nullptr;
    return bytes_.data() + loadField(bytes_.data(), &NonResidentHeader::runOffset);
}

u32 DataAttribute::runAreaSize() const noexcept {
    if (!valid_ || resident_) return 0;
    return length() - loadField(bytes_.data(), &NonResidentHeader::runOffset);
}

bool DataAttribute::resizeBuffer(u32 bytes) {
    const u32 header = resident_ ? sizeof(ResidentHeader) : sizeof(NonResidentHeader);
    if (!valid_ || (bytes & 7) || bytes < header) return false;
    // New bytes are zero and a smaller size cuts off the end; of the header, only the length field
    // follows.
    bytes_.resize(bytes, 0);
    storeField(bytes_.data(), &AttributeHeader::length, bytes);
    return true;
}

void DataAttribute::setAttributeId(u16 id) {
    if (!bytes_.empty()) storeField(bytes_.data(), &AttributeHeader::instance, id);
}

void DataAttribute::setBitmap(Ref<ClusterAllocator> bitmap) {
    // context_ serves the DataRuns that makeNonResident may create later, while existing runs have
    // to be told separately.
    context_.bitmap = bitmap;
    if (runs_) runs_->setBitmap(std::move(bitmap));
}

bool DataAttribute::storeRuns() {
    if (!valid_ || resident_) return false;
    const std::vector<u8> pairs = runs_->encodeDataRuns();
    const u16 runOffset = loadField(bytes_.data(), &NonResidentHeader::runOffset);
    // A run offset of 64 with 11 bytes of pairs gives 75, padded to 80. The copy may shrink as
    // well as grow.
    const u32 newLength = pad8(runOffset + u32(pairs.size()));
    bytes_.resize(newLength);
    // Clears leftovers of the old pairs, so that the padding behind the new ones is zero.
    Mem::fill(bytes_.data() + runOffset, 0, newLength - runOffset);
    Mem::copy(bytes_.data() + runOffset, pairs.data(), pairs.size());
    storeField(bytes_.data(), &AttributeHeader::length, newLength);
    const u64 firstVcn = loadField(bytes_.data(), &NonResidentHeader::firstVcn);
    // The attribute may be a later piece of a long one, so its VCNs start at firstVcn: 100 with 20
    // clusters ends at 119. Without clusters and with firstVcn 0 the value wraps to all ones.
    storeField(bytes_.data(), &NonResidentHeader::lastVcn, firstVcn + runs_->totalClusters() - 1);
    storeField(bytes_.data(), &NonResidentHeader::allocatedSize, runs_->totalClusters() * clusterBytes_);
    // A compressed attribute's longer header also counts the clusters really stored.
    if (runs_->compressed() && runOffset >= sizeof(NonResidentHeader) + sizeof(u64)) {
        // Sparse runs take no space on disk: 20 stored clusters of 4096 bytes in a 32-cluster
        // attribute give 81920. The run offset was tested because this field lies directly behind
        // the plain header, where pairs or a name could otherwise be.
        u64 real = 0;
        for (u32 i = 0; i < runs_->runCount(); ++i)
            if (!runs_->runAt(i).sparse()) real += runs_->runAt(i).clusterCount;
        setField<u64>(bytes_, sizeof(NonResidentHeader), real * clusterBytes_);
    }
    return true;
}

u64 DataAttribute::read(u64 position, u64 length, u8* out) {
    if (!valid_ || !out) return 0;
    if (resident_) return readResident(position, length, out);
    return runs_->compressed() ? transferCompressed(position, length, out, false)
                               : readNonResident(position, length, out);
}

u64 DataAttribute::write(u64 position, u64 length, const u8* in) {
    if (!valid_ || !in) return 0;
    if (resident_) return writeResident(position, length, in);
    // The cast is sound because transferCompressed only reads from buffer when its last argument
    // is true.
    return runs_->compressed() ? transferCompressed(position, length, const_cast<u8*>(in), true)
                               : writeNonResident(position, length, in);
}

u64 DataAttribute::readResident(u64 position, u64 length, u8* out) {
    const u64 size = dataSize();
    if (position > size) return 0;
    // Comparing with size - position avoids the overflow that position + length could have. For a
    // 10-byte value, 8 bytes at position 6 become 4.
    const u64 n = length < size - position ? length : size - position;
    Mem::copy(out, bytes_.data() + loadField(bytes_.data(), &ResidentHeader::valueOffset) + position, n);
    return n;
}

// The value never grows here: whatever would pass its end is dropped, and the returned count shows
// it.
u64 DataAttribute::writeResident(u64 position, u64 length, const u8* in) {
    const u64 size = dataSize();
    if (position > size) return 0;
    const u64 n = length < size - position ? length : size - position;
    Mem::copy(bytes_.data() + loadField(bytes_.data(), &ResidentHeader::valueOffset) + position, in, n);
    return n;
}

// The limit is the allocation, not the data size, so a caller that wants to stop at the end of the
// data must clip the length itself.
u64 DataAttribute::readNonResident(u64 position, u64 length, u8* out) {
    const u64 allocated = runs_->totalClusters() * clusterBytes_;
    if (position >= allocated) return 0;
    if (length > allocated - position) length = allocated - position;
    const u64 initialized = initializedSize();
    std::vector<u8> window(kWindowClusters * clusterBytes_);
    u64 done = 0;
    while (done < length) {
        const u64 pos = position + done, vcn = pos / clusterBytes_, skip = pos % clusterBytes_;
        const u64 want = length - done;
        // With 4096-byte clusters, 10000 bytes at position 5000 start in VCN 1 with skip 904 and
        // need 3 clusters. Larger requests take several rounds of at most kWindowClusters.
        const u64 clusters = std::min<u64>((skip + want + clusterBytes_ - 1) / clusterBytes_, kWindowClusters);
        const u64 got = runs_->read(vcn, u32(clusters), window.data());
        // The test keeps the subtraction from wrapping when the runs delivered nothing.
        const u64 bytes = got * clusterBytes_ > skip ? std::min(got * clusterBytes_ - skip, want) : 0;
        Mem::copy(out + done, window.data() + skip, bytes);
        done += bytes;
        if (got < clusters || bytes == 0) break;
    }
    // Bytes at and behind the initialized size read as zeros.
    if (position + done > initialized) {
        // from counts from the start of out: with 6000 bytes initialized, a read of 10000 at
        // position 5000 keeps 1000 bytes and zeroes 9000.
        const u64 from = initialized > position ? initialized - position : 0;
        Mem::fill(out + from, 0, done - from);
    }
    return done;
}

// Sizes in the header stay as they are. Bytes written behind the initialized size read back as
// zeros through readNonResident until setSizes raises it.
u64 DataAttribute::writeNonResident(u64 position, u64 length, const u8* in) {
    const u64 allocated = runs_->totalClusters() * clusterBytes_;
    if (position >= allocated) return 0;
    if (length > allocated - position) length = allocated - position;
    std::vector<u8> window(kWindowClusters * clusterBytes_);
    u64 done = 0;
    while (done < length) {
        const u64 pos = position + done, vcn = pos / clusterBytes_, skip = pos % clusterBytes_;
        const u64 want = length - done;
        const u64 clusters = std::min<u64>((skip + want + clusterBytes_ - 1) / clusterBytes_, kWindowClusters);
        const u64 bytes = std::min(clusters * clusterBytes_ - skip, want);
        // Clusters only partly written keep their other bytes.
        if ((skip || bytes % clusterBytes_) && runs_->read(vcn, u32(clusters), window.data()) != clusters) break;
        Mem::copy(window.data() + skip, in + done, bytes);
        // Whole clusters go out, so the bytes around the request come from the read above. A
        // window that fails is not counted in done, though some of its clusters may have been
        // written.
        if (runs_->write(vcn, u32(clusters), window.data()) != clusters) break;
        done += bytes;
    }
    return done;
}

// Works in whole compression units, because a unit is compressed as one piece and a change inside
// it needs all of its data. If a unit were 65536 bytes, 70000 bytes at position 70000 would take
// 61072 from unit 1, behind a skip of 4464, and 8928 from unit 2.
u64 DataAttribute::transferCompressed(u64 position, u64 length, u8* buffer, bool write) {
    const u64 unitBytes = kUnit * clusterBytes_;
    const u64 allocated = runs_->totalClusters() * clusterBytes_;
    if (position >= allocated) return 0;
    if (length > allocated - position) length = allocated - position;
    const u64 firstUnit = position / unitBytes, lastUnit = (position + length - 1) / unitBytes;
    if (write && context_.printer)
        context_.printer->print("Startoffset: ").print(position - firstUnit * unitBytes).print(" count: ").print(length)
            .print(" Numclusters: ").print((lastUnit - firstUnit + 1) * kUnit).eol();
    std::vector<u8> unit(unitBytes);
    u64 done = 0;
    // The test of done also ends a request of length 0, for which lastUnit wraps to a huge number
    // at position 0.
    for (u64 u = firstUnit; u <= lastUnit && done < length; ++u) {
        const u64 unitStart = u * unitBytes;
        const u64 skip = position + done - unitStart;
        const u64 bytes = std::min(unitBytes - skip, length - done);
        if (runs_->read(u * kUnit, u32(kUnit), unit.data()) != kUnit) break;
        if (write) {
            Mem::copy(unit.data() + skip, buffer + done, bytes);
            if (runs_->write(u * kUnit, u32(kUnit), unit.data()) != kUnit) break;
        } else {
            Mem::copy(buffer + done, unit.data() + skip, bytes);
        }
        done += bytes;
    }
    return done;
}

// Prepares clusters, data and the new header in locals and replaces the members only at the end,
// so a failure leaves the attribute resident and unchanged.
bool DataAttribute::makeNonResident() {
    if (!valid_ || !resident_ || clusterBytes_ == 0) return false;
    const u32 valueLength = loadField(bytes_.data(), &ResidentHeader::valueLength);
    const u32 valueOffset = loadField(bytes_.data(), &ResidentHeader::valueOffset);
    // An empty value still gets one cluster; 4097 bytes at 4096 per cluster get two.
    const u64 clusters = std::max<u64>(1, (u64(valueLength) + clusterBytes_ - 1) / clusterBytes_);
    Ref<DataRuns> runs(new DataRuns(nullptr, 0, false, context_));
    if (runs->setClusterCount(clusters, false) != clusters) {
        // The allocation may have succeeded in part, and those clusters would stay marked used
        // without this.
        runs->freeAll();
        note("no clusters to make the attribute non-resident");
        return false;
    }
    // The zeros fill the last cluster behind the value, since only whole clusters are written.
    std::vector<u8> data(clusters * clusterBytes_, 0);
    Mem::copy(data.data(), bytes_.data() + valueOffset, valueLength);
    if (runs->write(0, u32(clusters), data.data()) != clusters) {
        runs->freeAll();
        note("cannot write the attribute's clusters");
        return false;
    }
    const std::vector<u8> pairs = runs->encodeDataRuns();
    const AttributeHeader old = field<AttributeHeader>(bytes_, 0);
    // The name goes between header and pairs: with a 64-byte header and 4 units the pairs start at
    // 72.
    const u32 runOffset = pad8(sizeof(NonResidentHeader) + 2u * old.nameLength);
    std::vector<u8> b(pad8(runOffset + u32(pairs.size())), 0);
    NonResidentHeader h{};
    // Type, name length and instance carry over; the fields that depend on the new form are
    // overwritten next.
    h.common = old;
    h.common.length = u32(b.size());
    h.common.nonResident = 1;
    h.common.nameOffset = old.nameLength ? sizeof(NonResidentHeader) : 0;
    h.firstVcn = 0;
    h.lastVcn = clusters - 1;
    h.runOffset = u16(runOffset);
    h.allocatedSize = clusters * clusterBytes_;
    h.dataSize = h.initializedSize = valueLength;
    Mem::copy(b.data(), &h, sizeof h);
    // Needs the old bytes_ and the old name offset, so it has to come before bytes_ is replaced.
    if (old.nameLength) Mem::copy(b.data() + sizeof h, bytes_.data() + old.nameOffset, 2u * old.nameLength);
    Mem::copy(b.data() + runOffset, pairs.data(), pairs.size());
    bytes_ = std::move(b);
    runs_ = runs;
    resident_ = false;
    return true;
}
