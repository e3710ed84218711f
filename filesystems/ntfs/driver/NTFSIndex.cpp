/*
 * Keeps the file names of an NTFS directory in a B-tree whose root lives in memory and whose other
 * nodes are blocks of the index allocation, with one bitmap bit per block. open() checks the root
 * attribute and builds the object; lookups descend through place() and a block cache, while
 * changes first pass changeable(), edit copies of nodes and store them with writeBlock(). Inserts
 * split full blocks upwards, and removals that cannot be done in place rebuild the tree. Changes
 * to the root reach only root_, so the caller has to store rootAttribute() afterwards. A change
 * also drops the list behind entryCount() and entryAt().
 */
#include "filesystems/ntfs/driver/NTFSIndex.h"

#include <array>

#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/NtfsRecord.h"
#include "filesystems/ntfs/driver/AttributeIo.h"
#include "filesystems/ntfs/driver/NtfsNames.h"
#include "filesystems/ntfs/driver/ValueResize.h"
#include "runtime/core/Mem.h"

using namespace ntfs;

namespace {

constexpr u32 kStandardBlockSize = 4096;
constexpr u32 kMinBlockSize = 4096;
constexpr u32 kMaxBlockSize = 65536;
constexpr u32 kVcnUnitSmall = 512;
// Blocks kept in blocks_ before the whole map is dropped; with 4096-byte blocks that is 2 MiB of
// index.
constexpr size_t kBlockCacheLimit = 512;
const char* const kIndexName = "$I30";

[[nodiscard]] u32 pad8(u32 v) { return (v + 7) & ~7u; }
[[nodiscard]] bool powerOfTwo(u32 v) { return v && !(v & (v - 1)); }
// One unit for the sequence number itself, plus one saved unit for each stride of the block.
[[nodiscard]] u32 usaCount(u32 blockSize) { return blockSize / kFixupStride + 1; }
// Offset of a block's first entry from its node header.
[[nodiscard]] u32 blockEntriesOffset(u32 blockSize) {
    // The update sequence array follows the block header, so entries start behind both, rounded up
    // to 8; the result is then counted from the node header, as the on-disk field is.
    return pad8(sizeof(IndexBlockHeader) + 2 * usaCount(blockSize)) - kBlockNodeAt;
}

} // namespace

template <class... Parts>
void NTFSIndex::note(const Parts&... parts) const {
    if (!context_.printer) return;
    context_.printer->print("NTFSIndex: ");
    (context_.printer->print(parts), ...);
    context_.printer->eol();
}

// Builds the $INDEX_ROOT of an empty directory: resident header, the four-unit name (8 bytes), the
// root value and a lone end entry. The attribute length is padded to 8, while valueLength stays
// exact.
std::vector<u8> NTFSIndex::emptyRootAttribute(u32 clusterBytes, u16 instance) {
    const u32 nameOffset = sizeof(ResidentHeader), valueOffset = nameOffset + 8;
    const u32 valueLength = sizeof(IndexRootValue) + sizeof(IndexEntryHeader);
    std::vector<u8> b(pad8(valueOffset + valueLength), 0);
    ResidentHeader h{};
    h.common.type = kAttrIndexRoot;
    h.common.length = u32(b.size());
    h.common.nameLength = 4;
    h.common.nameOffset = u16(nameOffset);
    h.common.instance = instance;
    h.valueLength = valueLength;
    h.valueOffset = u16(valueOffset);
    Mem::copy(b.data(), &h, sizeof h);
    for (u32 i = 0; i < 4; ++i) putNameUnit(b.data() + nameOffset, i, u8(kIndexName[i]));
    IndexRootValue v{};
    v.indexedType = kAttrFileName;
    v.collationRule = kCollationFileName;
    // With 1024-byte clusters the count below is 4096 / 1024 = 4; with 8192-byte clusters, or a
    // cluster size of 0, it is 4096 / 512 = 8.
    v.blockSize = kStandardBlockSize;
    // A block of at least one cluster counts in clusters, a smaller one in 512-byte units.
    v.clustersPerBlock = u8(clusterBytes && clusterBytes <= kStandardBlockSize ? kStandardBlockSize / clusterBytes
                                                                               : kStandardBlockSize / kVcnUnitSmall);
    v.node.entriesOffset = sizeof(IndexNodeHeader);
    // Both lengths count from the node header, so they leave out the root value's fields in front
    // of it.
    v.node.indexLength = v.node.allocatedLength = sizeof(IndexNodeHeader) + sizeof(IndexEntryHeader);
    Mem::copy(b.data() + valueOffset, &v, sizeof v);
    IndexEntryHeader end{};
    end.length = sizeof(IndexEntryHeader);
    end.flags = kEntryEnd;
    Mem::copy(b.data() + valueOffset + sizeof v, &end, sizeof end);
    return b;
}

// Returns null, after a note, when any check fails. allocation and bitmap must be given together
// or both be null; null is accepted only while no root entry has a child.
Ref<NTFSIndex> NTFSIndex::open(const u8* rootAttribute, Ref<DataAttribute> allocation, Ref<BitmapAttribute> bitmap,
                               Ref<UpCaseTable> upcase, VolumeContext context) {
    Ref<NTFSIndex> index(new NTFSIndex(std::move(upcase), std::move(context)));
    const u32 length = rootAttribute ? loadField(rootAttribute, &AttributeHeader::length) : 0;
    if (!rootAttribute || !attributeValid(rootAttribute, length) || loadField(rootAttribute, &AttributeHeader::nonResident) ||
        loadField(rootAttribute, &AttributeHeader::type) != kAttrIndexRoot) {
        index->note("malformed $INDEX_ROOT");
        return nullptr;
    }
    const u32 valueOffset = loadField(rootAttribute, &ResidentHeader::valueOffset);
    const u32 valueLength = loadField(rootAttribute, &ResidentHeader::valueLength);
    if (valueLength < sizeof(IndexRootValue) + sizeof(IndexEntryHeader)) {
        index->note("$INDEX_ROOT too short");
        return nullptr;
    }
    const u8* value = rootAttribute + valueOffset;
    Mem::copy(&index->rootValue_, value, sizeof index->rootValue_);
    const IndexNodeHeader& node = index->rootValue_.node;
    if (index->rootValue_.indexedType != kAttrFileName || index->rootValue_.collationRule != kCollationFileName) {
        index->note("not a file-name index");
        return nullptr;
    }
    // Added in 64 bits so that a huge indexLength cannot wrap around and pass the test against
    // valueLength. entriesOffset <= indexLength keeps the length handed to parse() below from
    // going negative.
    const u64 nodeEnd = u64(kRootNodeAt) + node.indexLength;
    if (node.entriesOffset < sizeof(IndexNodeHeader) || (node.entriesOffset & 7) || node.entriesOffset > node.indexLength ||
        nodeEnd > valueLength || !index->setGeometry(index->rootValue_.blockSize)) {
        index->note("malformed index root header");
        return nullptr;
    }
    const u8* area = value + kRootNodeAt + node.entriesOffset;
    if (!index->root_.parse(area, node.indexLength - node.entriesOffset)) {
        index->note("malformed entries in the index root");
        return nullptr;
    }
    index->root_.root = true;
    // Everything before the value, the attribute name included, is kept byte for byte, because
    // rootAttribute() puts the new value right behind it.
    index->rootHeader_.assign(rootAttribute, rootAttribute + valueOffset);
    if ((allocation == nullptr) != (bitmap == nullptr) || (allocation && (!allocation->valid() || allocation->resident())) ||
        (bitmap && !bitmap->valid()) || (index->root_.inner() && !allocation)) {
        index->note("index blocks without their allocation or bitmap");
        return nullptr;
    }
    index->allocation_ = std::move(allocation);
    index->bitmap_ = std::move(bitmap);
    return index;
}

// Fixes the unit in which child VCNs count: clusters if a block holds at least one, otherwise 512
// bytes. For 4096-byte blocks, VCN 8 is offset 32768 with 4096-byte clusters but offset 4096 with
// 65536-byte clusters.
bool NTFSIndex::setGeometry(u32 blockSize) {
    const u32 cluster = context_.clusterBytes();
    if (!powerOfTwo(blockSize) || blockSize < kMinBlockSize || blockSize > kMaxBlockSize || !powerOfTwo(cluster)) return false;
    blockSize_ = blockSize;
    vcnUnit_ = cluster <= blockSize ? cluster : kVcnUnitSmall;
    return true;
}

// Bytes a block has for entries, the end entry included. Node sizes are held against this before a
// block is written or split.
u32 NTFSIndex::capacity() const {
    return blockSize_ - kBlockNodeAt - blockEntriesOffset(blockSize_);
}

// Negative when name sorts before the entry, zero when equal. The end entry has no name and must
// not be passed; the array holds 255 units, the longest NTFS name.
int NTFSIndex::compare(const std::vector<u16>& name, const NodeEntry& e, bool ignoreCase) const {
    std::array<u16, 255> units;
    const u32 n = e.nameLength();
    for (u32 i = 0; i < n; ++i) units[i] = nameUnit(e.nameUnits(), i);
    return ignoreCase ? upcase_->compareIgnoringCase(name.data(), u32(name.size()), units.data(), n)
                      : upcase_->compare(name.data(), u32(name.size()), units.data(), n);
}

// Finds the first entry not below name, which is either the match or the entry whose child covers
// the gap. With keys B, D and the end entry, C gives 1, D gives 1 with equal set, and E gives 2.
u32 NTFSIndex::place(const IndexNode& node, const std::vector<u16>& name, bool* equal, bool ignoreCase) const {
    *equal = false;
    for (u32 i = 0; i < node.entries.size(); ++i) {
        if (node.entries[i].end) return i;
        const int c = compare(name, node.entries[i], ignoreCase);
        if (c <= 0) {
            *equal = c == 0;
            return i;
        }
    }
    return u32(node.entries.size()) - 1; // parsed nodes always end in the end entry
}

// Returns a pointer into the cache, good only until the next block read or write, since either may
// clear or replace cached nodes.
const IndexNode* NTFSIndex::node(u64 vcn) {
    const auto cached = blocks_.find(vcn);
    if (cached != blocks_.end()) return &cached->second;
    IndexNode read;
    if (!readBlock(vcn, &read)) return nullptr;
    const auto again = blocks_.find(vcn);
    return again != blocks_.end() ? &again->second : nullptr;
}

// Descends without copying nodes. The result points into root_ or the cache, so callers copy what
// they need before touching the index again.
const NodeEntry* NTFSIndex::findEntry(const std::vector<u16>& name, bool ignoreCase) {
    const IndexNode* at = &root_;
    std::set<u64> seen;
    for (u32 depth = 0;; ++depth) {
        bool equal = false;
        const NodeEntry& e = at->entries[place(*at, name, &equal, ignoreCase)];
        if (equal) return &e;
        if (!e.hasChild) return nullptr;
        if (depth >= kMaxDepth || !seen.insert(e.child).second) {
            note("index loops or is too deep at VCN ", e.child);
            return nullptr;
        }
        // The child VCN is passed by value; this call may clear the cache that e lives in, so e is
        // not used after it.
        at = node(e.child);
        if (!at) return nullptr;
    }
}

// Hands out a copy, so callers may edit the node or read further blocks without disturbing the
// cache. A block is cached only after all its checks have passed.
bool NTFSIndex::readBlock(u64 vcn, IndexNode* out) {
    const auto cached = blocks_.find(vcn);
    if (cached != blocks_.end()) {
        *out = cached->second;
        return true;
    }
    // The limit keeps the multiplication below from overflowing: 2^40 times a unit of at most
    // 65536 is 2^56.
    if (!allocation_ || vcn > (u64(1) << 40)) return false;
    const u64 offset = vcn * vcnUnit_;
    // A child must start on a block boundary and have its bitmap bit set; a block not in use may
    // still hold old entries that look valid.
    if (offset % blockSize_ || !bitmap_->test(offset / blockSize_) || offset + blockSize_ > allocation_->dataSize()) {
        note("child block not in use or outside the allocation: VCN ", vcn);
        return false;
    }
    std::vector<u8> b(blockSize_);
    if (readAttribute(*allocation_, offset, blockSize_, b.data()) != blockSize_) {
        note("cannot read index block: VCN ", vcn);
        return false;
    }
    IndexBlockHeader h;
    Mem::copy(&h, b.data(), sizeof h);
    // On disk the last two bytes of each stride hold the sequence number, so the real bytes must
    // be put back before the entries are parsed. The VCN test catches a block that was stored at
    // another place.
    if (Mem::compare(h.magic, "INDX", 4) != 0 || !checkAndRestoreFixups(b.data(), blockSize_) || h.vcn != vcn) {
        note("damaged index block (signature, update sequence or VCN): VCN ", vcn);
        return false;
    }
    const u32 base = kBlockNodeAt;
    if (h.node.entriesOffset < sizeof(IndexNodeHeader) || (h.node.entriesOffset & 7) ||
        h.node.entriesOffset > h.node.indexLength || u64(base) + h.node.indexLength > blockSize_ ||
        !out->parse(b.data() + base + h.node.entriesOffset, h.node.indexLength - h.node.entriesOffset)) {
        note("malformed entries in index block: VCN ", vcn);
        return false;
    }
    out->root = false;
    out->vcn = vcn;
    out->updateSequence = sequenceNumber(b.data());
    // Clearing before the insertion leaves the new block in the cache, where node() looks for it.
    if (blocks_.size() >= kBlockCacheLimit) blocks_.clear();
    blocks_[vcn] = *out;
    return true;
}

// Stores a node: the root only in root_, any other as a full block in the allocation and then in
// the cache. A node above capacity() is refused, so callers split or rebuild first.
bool NTFSIndex::writeBlock(IndexNode& node) {
    if (node.root) {
        root_ = node;
        listed_ = false;
        return true;
    }
    if (!allocation_ || node.bytes() > capacity()) return false;
    std::vector<u8> b(blockSize_, 0);
    IndexBlockHeader h{};
    Mem::copy(h.magic, "INDX", 4);
    h.usaOffset = sizeof(IndexBlockHeader);
    h.usaCount = u16(usaCount(blockSize_));
    h.vcn = node.vcn;
    h.node.entriesOffset = blockEntriesOffset(blockSize_);
    h.node.indexLength = h.node.entriesOffset + node.bytes();
    h.node.allocatedLength = blockSize_ - kBlockNodeAt;
    h.node.flags = node.inner() ? kIndexHasChildren : 0;
    Mem::copy(b.data(), &h, sizeof h);
    // Numbering continues from the value last seen in this block. It is read back after
    // applyFixups() so that the cached node carries the number that is on disk.
    setSequenceNumber(b.data(), node.updateSequence);
    node.serialize(b.data() + kBlockNodeAt + h.node.entriesOffset);
    if (!applyFixups(b.data(), blockSize_)) return false;
    node.updateSequence = sequenceNumber(b.data());
    const u64 offset = node.vcn * vcnUnit_, end = offset + blockSize_;
    // allocateBlock() may hand out a block past the end of the allocation; the attribute grows
    // here, on the first write.
    if (end > allocation_->dataSize() && resizeAttributeValue(allocation_, end, false, context_) != end) {
        note("cannot grow the index allocation");
        return false;
    }
    if (writeAttribute(*allocation_, offset, blockSize_, b.data()) != blockSize_) {
        note("cannot write index block: VCN ", node.vcn);
        // After a failed write the disk content is uncertain, so the cached copy goes and the next
        // read checks the block anew.
        blocks_.erase(node.vcn);
        return false;
    }
    // NTFS reads bytes beyond the initialized size as zeros, so the size has to cover the new
    // block.
    if (allocation_->initializedSize() < end) allocation_->setSizes(allocation_->dataSize(), end);
    if (blocks_.size() >= kBlockCacheLimit) blocks_.clear();
    blocks_[node.vcn] = node;
    listed_ = false;
    // readBlock() refuses blocks whose bit is clear, so success requires the bit to be set.
    return bitmap_->test(offset / blockSize_) || bitmap_->setBit(offset / blockSize_);
}

// Sets the bit at once, so a second call before the block is written gets another block. Bit 3
// with 4096-byte blocks and 1024-byte clusters becomes VCN 3 * 4096 / 1024 = 12.
bool NTFSIndex::allocateBlock(u64* vcn) {
    const u64 bit = bitmap_ ? bitmap_->findFree() : BitmapAttribute::kNone;
    if (bit == BitmapAttribute::kNone || !bitmap_->setBit(bit)) {
        note("no room for another index block");
        return false;
    }
    *vcn = bit * blockSize_ / vcnUnit_;
    return true;
}

void NTFSIndex::freeBlock(u64 vcn) {
    (void)bitmap_->clearBit(vcn * vcnUnit_ / blockSize_);  // a bit left set is lost room, not damage
    blocks_.erase(vcn);
}

// Like findEntry(), but records a copy of each node passed and the index chosen in it, so that a
// caller can edit a step and write it back. On false the path ends where the search stopped.
bool NTFSIndex::findPath(const std::vector<u16>& name, std::vector<Step>* path, bool ignoreCase) {
    IndexNode node = root_;
    for (u32 depth = 0;; ++depth) {
        bool equal = false;
        const u32 i = place(node, name, &equal, ignoreCase);
        path->push_back({node, i});
        if (equal) return true;
        const NodeEntry& e = path->back().node.entries[i];
        if (!e.hasChild) return false;
        if (depth >= kMaxDepth) {
            note("index deeper than ", kMaxDepth, " levels");
            return false;
        }
        const u64 child = e.child;
        // A child that is already on the path would lead back to an ancestor and never reach a
        // leaf.
        for (const Step& step : *path)
            if (!step.node.root && step.node.vcn == child) {
                note("index loops at VCN ", child);
                return false;
            }
        if (!readBlock(child, &node)) return false;
    }
}

bool NTFSIndex::writeBack(Step& step) { return writeBlock(step.node); }

bool NTFSIndex::lookup(const Ref<String>& name, IndexEntryInfo* out) {
    const NodeEntry* e = findEntry(toUnits(name), false);
    if (e) *out = e->info();
    return e != nullptr;
}

// The exact spelling goes first, so with both "readme" and "README" present each is found under
// its own name.
bool NTFSIndex::lookupIgnoringCase(const Ref<String>& name, IndexEntryInfo* out) {
    if (lookup(name, out)) return true;
    const NodeEntry* e = findEntry(toUnits(name), true);
    if (e) *out = e->info();
    return e != nullptr;
}

// Walks the whole tree before the first change and remembers the outcome. A tree with loops or
// unreadable blocks is refused for the life of the object, as a change could spread the damage.
bool NTFSIndex::changeable() {
    if (tree_ == TreeState::Unchecked) {
        std::set<u64> seen;
        std::vector<NodeEntry> keys;
        tree_ = collect(root_, 0, seen, &keys) ? TreeState::Sound : TreeState::Damaged;
    }
    if (tree_ == TreeState::Damaged) note("damaged index is not changed");
    return tree_ == TreeState::Sound;
}

// Replaces times and sizes in the entry with exactly this name. The entry keeps its place, so just
// the node holding it is written.
bool NTFSIndex::update(const IndexEntryInfo& key) {
    if (!changeable()) return false;
    std::vector<Step> path;
    if (!findPath(toUnits(key.name), &path)) return false;
    path.back().node.entries[path.back().index].setTimesAndSizes(key);
    return writeBack(path.back());
}

// Works on a copy of the root, so root_ stays as it was if the insertion fails. The root has no
// size limit here; makeLarge() moves its entries into a block when it has to shrink.
bool NTFSIndex::insert(const IndexEntryInfo& key) {
    if (!changeable()) return false;
    Split split;
    IndexNode root = root_;
    if (!insertInto(root, NodeEntry::fromKey(key), toUnits(key.name), 0, &split)) return false;
    root_ = root;
    listed_ = false;
    return true;
}

// Descends to the leaf where name belongs, inserts there and repairs the parents on the way back.
// A child that overflowed reports its median and new right block in below.
bool NTFSIndex::insertInto(IndexNode& node, const NodeEntry& entry, const std::vector<u16>& name, u32 depth, Split* up) {
    bool equal = false;
    const u32 i = place(node, name, &equal);
    if (equal) {
        note("name is in the index already");
        return false;
    }
    if (node.entries[i].hasChild) {
        if (depth >= kMaxDepth) {
            note("index deeper than ", kMaxDepth, " levels");
            return false;
        }
        IndexNode child;
        Split below;
        if (!readBlock(node.entries[i].child, &child) || !insertInto(child, entry, name, depth + 1, &below)) return false;
        if (!below.happened) return true;
        // The median goes in front of the entry that led to the child and takes the left half;
        // that entry now leads to the right half. If M pointed to VCN 7, which split at F into 7
        // and 12, the node now holds F to 7, M to 12.
        NodeEntry median = below.median;
        median.hasChild = true;
        median.child = child.vcn;
        node.entries[i].child = below.rightVcn;
        node.entries.insert(node.entries.begin() + i, std::move(median));
    } else {
        node.entries.insert(node.entries.begin() + i, entry);
    }
    // insert() takes over the root copy once the whole descent has succeeded.
    if (node.root) return true;
    if (node.bytes() > capacity()) return split(node, up);
    return writeBlock(node);
}

// Divides an overfull node: keys before the median stay, those after it move to a new block, and
// the median goes up to the parent. Seven keys of 104 bytes give m = 4: four stay, one goes up,
// two move right.
bool NTFSIndex::split(IndexNode& node, Split* up) {
    const u32 keys = node.keyCount();
    // Fewer than three keys cannot give both halves a key and still leave a median.
    if (keys < 3) return false;
    const u32 half = node.bytes() / 2;
    u32 m = 1, offset = node.entries[0].size();
    while (m + 2 < keys && offset < half) offset += node.entries[m++].size();
    if (m > keys - 2) m = keys - 2;
    IndexNode right;
    if (!allocateBlock(&right.vcn)) return false;
    right.entries.assign(node.entries.begin() + m + 1, node.entries.end());
    NodeEntry median = node.entries[m];
    node.entries.resize(m);
    // The median's old child holds the keys between the left half and the median, so it becomes
    // the child of the left half's end entry.
    node.entries.push_back(NodeEntry::endEntry(median.hasChild, median.child));
    // The right half is stored first: if that fails, the old block on disk still holds all its
    // keys.
    if (!writeBlock(right)) {
        freeBlock(right.vcn);
        return false;
    }
    if (!writeBlock(node)) return false;
    up->happened = true;
    up->median = std::move(median);
    up->rightVcn = right.vcn;
    return true;
}

// Removes a name in place where the tree stays well formed. An emptied leaf below a root with
// keys, or a case removeFromInner() declines, leads to a rebuild instead.
bool NTFSIndex::delElement(const Ref<String>& name) {
    if (!changeable()) return false;
    const std::vector<u16> units = toUnits(name);
    std::vector<Step> path;
    if (!findPath(units, &path)) return false;
    Step& last = path.back();
    if (!last.node.entries[last.index].hasChild) {
        // A leaf may lose its last key only when it is the one block below an empty root.
        const bool cut = last.node.root || last.node.keyCount() > 1 || (path.size() == 2 && path[0].node.keyCount() == 0);
        if (!cut) return rebuildWithout(units);
        last.node.entries.erase(last.node.entries.begin() + last.index);
        return writeBack(last);
    }
    return removeFromInner(path) || rebuildWithout(units);
}

// Removes a key that has a child by replacing it with the largest key of its left subtree, found
// by following end entries down to a leaf. False sends delElement() to the rebuild.
bool NTFSIndex::removeFromInner(std::vector<Step>& path) {
    Step& at = path.back();
    const u64 leftChild = at.node.entries[at.index].child;
    std::set<u64> seen;
    // Starting with the blocks on the path also catches a subtree that leads back to an ancestor.
    for (const Step& step : path)
        if (!step.node.root) seen.insert(step.node.vcn);
    IndexNode leaf;
    if (!seen.insert(leftChild).second || !readBlock(leftChild, &leaf)) return false;
    for (u32 depth = 0; leaf.inner(); ++depth) {
        const u64 next = leaf.entries.back().child;
        if (depth >= kMaxDepth || !seen.insert(next).second || !readBlock(next, &leaf)) {
            note("index loops or is too deep at VCN ", next);
            return false;
        }
    }
    // Taking the only key would leave the leaf empty.
    if (leaf.keyCount() <= 1) return false;
    // The entry's predecessor takes its place.
    NodeEntry predecessor = leaf.entries[leaf.entries.size() - 2];
    leaf.entries.erase(leaf.entries.end() - 2);
    predecessor.hasChild = true;
    predecessor.child = leftChild;
    at.node.entries[at.index] = std::move(predecessor);
    // The predecessor's name may be longer than the removed one. Only copies have been edited so
    // far, so giving up here leaves the tree untouched.
    if (!at.node.root && at.node.bytes() > capacity()) return false;
    return writeBlock(leaf) && writeBack(at);
}

// Visits each child before the key that owns it, so keys come out in index order. Any bad block or
// repeated VCN fails the whole walk; on success seen holds the VCN of each block in the tree.
bool NTFSIndex::collect(const IndexNode& node, u32 depth, std::set<u64>& seen, std::vector<NodeEntry>* keys) {
    for (const NodeEntry& e : node.entries) {
        if (e.hasChild) {
            IndexNode child;
            if (depth >= kMaxDepth || !seen.insert(e.child).second) {
                note("index loops or is too deep at VCN ", e.child);
                return false;
            }
            if (!readBlock(e.child, &child) || !collect(child, depth + 1, seen, keys)) return false;
        }
        if (!e.end) {
            // The copies lose their child links because a rebuild puts them into leaves first.
            NodeEntry k = e;
            k.hasChild = false;
            keys->push_back(std::move(k));
        }
    }
    return true;
}

// Packs one level of the new tree from sorted keys and leaves in keys the separators for the level
// above. tail enters as the rightmost block of the level below and leaves as that of this level.
// Blocks 0, 1, 2 yield separators to 0 and 1 with tail 2. Without keys it writes one block holding
// just an end entry.
bool NTFSIndex::buildLevel(std::vector<NodeEntry>& keys, bool inner, u64& tail, std::vector<u64>* made) {
    // A quarter of each block stays free, so the next inserts need not split it at once.
    const u32 target = capacity() * 3 / 4;
    // An end entry is a 16-byte header, plus 8 bytes for the child VCN in inner nodes.
    const u32 endSize = inner ? 24 : 16;
    std::vector<NodeEntry> separators;
    for (size_t i = 0;;) {
        IndexNode node;
        u32 bytes = endSize;
        while (i < keys.size()) {
            const u32 size = keys[i].size();
            // The last key is taken even above the target: as a separator it would leave no key
            // for the final block.
            if (!node.entries.empty() && bytes + size > target && i + 1 < keys.size()) break;
            node.entries.push_back(keys[i]);
            bytes += size;
            ++i;
        }
        const bool last = i == keys.size();
        // The key that stopped the loop moves up, so its child, which holds the keys just before
        // it, becomes this node's end child.
        node.entries.push_back(NodeEntry::endEntry(inner, last ? tail : keys[i].child));
        if (!allocateBlock(&node.vcn)) return false;
        // Recorded before the write, so that a failed write still lets rebuildWithout() free the
        // block.
        made->push_back(node.vcn);
        if (!writeBlock(node)) return false;
        if (last) {
            tail = node.vcn;
            break;
        }
        NodeEntry up = keys[i++];
        up.hasChild = true;
        up.child = node.vcn;
        separators.push_back(std::move(up));
    }
    keys = std::move(separators);
    return true;
}

// Collects the remaining keys, builds a new tree level by level and points the root at its top
// block. It needs free blocks for the whole new tree while the old one still exists.
bool NTFSIndex::rebuildWithout(const std::vector<u16>& name) {
    if (!large()) return false;
    std::set<u64> old;
    std::vector<NodeEntry> keys;
    if (!collect(root_, 0, old, &keys)) return false;
    size_t found = keys.size();
    for (size_t i = 0; i < keys.size(); ++i)
        if (compare(name, keys[i]) == 0) found = i;
    if (found == keys.size()) return false;
    keys.erase(keys.begin() + found);
    // The new tree is written beside the old one, which stays whole until the root moves.
    std::vector<u64> made;
    u64 top = 0;
    // Leaves come first; each further level has fewer keys than the one below, until a single
    // block remains and keys is empty.
    bool ok = buildLevel(keys, false, top, &made);
    while (ok && !keys.empty()) ok = buildLevel(keys, true, top, &made);
    if (!ok) {
        for (const u64 vcn : made) freeBlock(vcn);
        note("cannot rebuild the index");
        return false;
    }
    for (const u64 vcn : old) freeBlock(vcn);
    root_.entries = {NodeEntry::endEntry(true, top)};
    listed_ = false;
    return true;
}

// Moves the root's entries into a new block and leaves the root with one end entry pointing there.
// The first time, this also creates the allocation and bitmap under the given attribute instances.
bool NTFSIndex::makeLarge(u16 allocationInstance, u16 bitmapInstance) {
    if (!changeable()) return false;
    const bool created = !allocation_;
    if (created) {
        Ref<DataAttribute> allocation(new DataAttribute(context_, kAttrIndexAllocation, String::create(kIndexName)));
        allocation->setAttributeId(allocationInstance);
        if (resizeAttributeValue(allocation, blockSize_, false, context_) != blockSize_ || allocation->resident()) {
            if (!allocation->resident()) allocation->runs()->freeAll();
            note("cannot create the index allocation");
            return false;
        }
        Ref<DataAttribute> bits(new DataAttribute(context_, kAttrBitmap, String::create(kIndexName)));
        bits->setAttributeId(bitmapInstance);
        // Eight bytes are 64 bits, enough for 64 blocks.
        if (resizeAttributeValue(bits, 8, false, context_) != 8) {
            allocation->runs()->freeAll();
            note("cannot create the index bitmap");
            return false;
        }
        allocation_ = allocation;
        bitmap_ = Ref<BitmapAttribute>(new BitmapAttribute(bits, false, context_));
    }
    IndexNode block;
    // An inner root works too: its entries keep their child VCNs and the tree becomes one level
    // deeper.
    block.entries = root_.entries;
    if (!allocateBlock(&block.vcn) || !writeBlock(block)) {
        if (created) {
            allocation_->runs()->freeAll();
            allocation_ = nullptr;
            bitmap_ = nullptr;
            blocks_.clear();
        } else {
            freeBlock(block.vcn);
        }
        return false;
    }
    root_.entries = {NodeEntry::endEntry(true, block.vcn)};
    listed_ = false;
    return true;
}

// Serializes the root for the caller to store in the file record. The kept header ends where the
// value begins, so just the value length and the padded attribute length need patching.
std::vector<u8> NTFSIndex::rootAttribute() const {
    std::vector<u8> b = rootHeader_;
    const u32 valueOffset = u32(b.size());
    const u32 valueLength = sizeof(IndexRootValue) + root_.bytes();
    b.resize(pad8(valueOffset + valueLength), 0);
    IndexRootValue v = rootValue_;
    v.node.entriesOffset = sizeof(IndexNodeHeader);
    v.node.indexLength = v.node.allocatedLength = sizeof(IndexNodeHeader) + root_.bytes();
    v.node.flags = root_.inner() ? kIndexHasChildren : 0;
    Mem::copy(b.data() + valueOffset, &v, sizeof v);
    root_.serialize(b.data() + valueOffset + sizeof v);
    storeField(b.data(), &ResidentHeader::valueLength, valueLength);
    storeField(b.data(), &AttributeHeader::length, u32(b.size()));
    return b;
}

// Gathers the visible names in index order. Unlike collect(), it skips a subtree it cannot read
// and goes on, so a damaged directory still lists its other names.
void NTFSIndex::walk(const IndexNode& node, u32 depth, std::set<u64>& seen) {
    for (const NodeEntry& e : node.entries) {
        if (e.hasChild) {
            IndexNode child;
            if (depth < kMaxDepth && seen.insert(e.child).second && readBlock(e.child, &child)) walk(child, depth + 1, seen);
            else note("index subtree skipped at VCN ", e.child);
            // (A copy: the walk reads further blocks, which may change the cache.)
        }
        // Hides the volume's own system files and the separate short DOS names, which would list a
        // file twice.
        if (!e.end && e.recordNumber() >= kFirstUserRecord && e.nameSpace() != kNameSpaceDos) visible_.push_back(e.info());
    }
}

// Builds the list once and keeps it until a change clears listed_; positions given to entryAt()
// may shift after that.
void NTFSIndex::listing() {
    if (listed_) return;
    visible_.clear();
    std::set<u64> seen;
    walk(root_, 0, seen);
    listed_ = true;
}

u64 NTFSIndex::entryCount() {
    listing();
    return visible_.size();
}

bool NTFSIndex::entryAt(u64 position, IndexEntryInfo* out) {
    listing();
    if (position >= visible_.size()) return false;
    *out = visible_[position];
    return true;
}

// Counts names the listing hides as well. An index that cannot be read completely reports true, so
// it does not pass for an empty directory.
bool NTFSIndex::hasKeys() {
    std::set<u64> seen;
    std::vector<NodeEntry> keys;
    return !collect(root_, 0, seen, &keys) || !keys.empty();
}
