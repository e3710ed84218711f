#pragma once
// The $I30 index of one directory: a B-tree whose root lies in the directory's record
// ($INDEX_ROOT) and whose other nodes are INDX blocks of $INDEX_ALLOCATION, with $BITMAP
// telling which blocks are in use. Names are ordered by the volume's upper-case table,
// as NTFS orders them.
//
// Blocks are written the moment they change (the block cache only saves reads); the root
// lives in this object, and the directory sets it, the allocation and the bitmap back
// into its record after every change. Everything read from the disk is checked: a block
// must verify ("INDX", update sequence, its own VCN, in use in the bitmap, inside the
// allocation), its entries must lie inside it and end in an end entry, no walk goes
// deeper than 32 levels or visits a block twice. A damaged index answers false with a
// line on the printer.
#include <map>
#include <set>

#include "filesystems/ntfs/driver/BitmapAttribute.h"
#include "filesystems/ntfs/driver/IndexNode.h"
#include "filesystems/ntfs/driver/UpCaseTable.h"

class NTFSIndex : public virtual Object {
public:
    // rootAttribute: the $INDEX_ROOT attribute; allocation and bitmap: null for a small
    // index. Null when the root is malformed or its geometry is not one the driver uses.
    [[nodiscard]] static Ref<NTFSIndex> open(const u8* rootAttribute, Ref<DataAttribute> allocation, Ref<BitmapAttribute> bitmap,
                               Ref<UpCaseTable> upcase, VolumeContext context);
    // The $INDEX_ROOT attribute of a new empty directory index.
    static std::vector<u8> emptyRootAttribute(u32 clusterBytes, u16 instance);

    [[nodiscard]] bool lookup(const Ref<String>& name, IndexEntryInfo* out);
    // A name equal to name but for case (the exact name first).
    [[nodiscard]] bool lookupIgnoringCase(const Ref<String>& name, IndexEntryInfo* out);
    // Entries of records from 24 on that are not DOS-only names, in index order.
    [[nodiscard]] u64 entryCount();
    [[nodiscard]] bool entryAt(u64 position, IndexEntryInfo* out);
    // Times and sizes of key into the entry with its name.
    [[nodiscard]] bool update(const IndexEntryInfo& key);
    // False when the name is there already or the tree cannot take it.
    [[nodiscard]] bool insert(const IndexEntryInfo& key);
    [[nodiscard]] bool delElement(const Ref<String>& name);
    // Whether any name is in the index (a damaged index counts as not empty).
    [[nodiscard]] bool hasKeys();
    // Moves the root's entries into a new block (creating the allocation and the bitmap
    // with these instances when the index is small), leaving the root one end entry.
    [[nodiscard]] bool makeLarge(u16 allocationInstance, u16 bitmapInstance);

    [[nodiscard]] bool large() const noexcept { return allocation_ != nullptr; }
    [[nodiscard]] bool rootHoldsOnlyEnd() const noexcept { return root_.entries.size() == 1; }
    std::vector<u8> rootAttribute() const;
    const Ref<DataAttribute>& allocation() const noexcept { return allocation_; }
    [[nodiscard]] Ref<DataAttribute> bitmapAttribute() const { return bitmap_ ? bitmap_->attribute() : nullptr; }

private:
    static constexpr u32 kMaxDepth = 32;
    struct Split {
        bool happened = false;
        NodeEntry median;
        u64 rightVcn = 0;
    };
    struct Step {
        IndexNode node;
        u32 index;
    };

    NTFSIndex(Ref<UpCaseTable> upcase, VolumeContext context) : upcase_(std::move(upcase)), context_(std::move(context)) {}
    [[nodiscard]] bool setGeometry(u32 blockSize);
    [[nodiscard]] int compare(const std::vector<u16>& name, const NodeEntry& e, bool ignoreCase = false) const;
    // The first entry that is the end entry or not below name; *equal when it is name.
    [[nodiscard]] u32 place(const IndexNode& node, const std::vector<u16>& name, bool* equal, bool ignoreCase = false) const;
    [[nodiscard]] bool readBlock(u64 vcn, IndexNode* out);
    // The cached node of vcn (read first when needed), valid until the cache changes.
    [[nodiscard]] const IndexNode* node(u64 vcn);
    // The entry with name, found without copying nodes.
    [[nodiscard]] const NodeEntry* findEntry(const std::vector<u16>& name, bool ignoreCase);
    [[nodiscard]] bool writeBlock(IndexNode& node);
    [[nodiscard]] bool allocateBlock(u64* vcn);
    void freeBlock(u64 vcn);
    [[nodiscard]] u32 capacity() const;
    // The path from the root to the node holding name (its index in the last step).
    [[nodiscard]] bool findPath(const std::vector<u16>& name, std::vector<Step>* path, bool ignoreCase = false);
    [[nodiscard]] bool insertInto(IndexNode& node, const NodeEntry& entry, const std::vector<u16>& name, u32 depth, Split* up);
    [[nodiscard]] bool split(IndexNode& node, Split* up);
    [[nodiscard]] bool removeFromInner(std::vector<Step>& path);
    // Every key of the tree in order and every block's VCN; false for damage.
    [[nodiscard]] bool collect(const IndexNode& node, u32 depth, std::set<u64>& seen, std::vector<NodeEntry>* keys);
    [[nodiscard]] bool rebuildWithout(const std::vector<u16>& name);
    [[nodiscard]] bool buildLevel(std::vector<NodeEntry>& keys, bool inner, u64& tail, std::vector<u64>* made);
    void listing();
    // Before the first change: the whole tree reads without damage (else it is never changed).
    [[nodiscard]] bool changeable();
    void walk(const IndexNode& node, u32 depth, std::set<u64>& seen);
    [[nodiscard]] bool writeBack(Step& step);
    template <class... Parts>
    void note(const Parts&... parts) const;

    Ref<UpCaseTable> upcase_;
    VolumeContext context_;
    std::vector<u8> rootHeader_; // the attribute's header and name, up to its value
    ntfs::IndexRootValue rootValue_{};
    IndexNode root_;
    Ref<DataAttribute> allocation_;
    Ref<BitmapAttribute> bitmap_;
    u32 blockSize_ = 0;
    u32 vcnUnit_ = 0;
    std::map<u64, IndexNode> blocks_;
    std::vector<IndexEntryInfo> visible_;
    bool listed_ = false;
    enum class TreeState { Unchecked, Sound, Damaged } tree_ = TreeState::Unchecked;
};
