#pragma once
// The part every volume-information variant shares: the file search by path pattern.
// A variant supplies directory listings and the extents of one file; the search walks
// the pattern's elements and then everything below each match, to a bounded depth.
#include <string>
#include <vector>

#include "filesystems/volinfo/VolumeInfo.h"

class VolumeInfoBase : public VolumeInfo {
public:
    // Deepest directory level the search descends to; deeper trees (or directory loops
    // on a damaged volume) end the search with status 1.
    static constexpr u32 kMaxDepth = 64;
    // Most entries one search visits.
    static constexpr u64 kMaxVisits = 1000000;

    [[nodiscard]] Ref<VolumeExtentList> findFiles(Ref<String> pattern, u32* status) override;
    [[nodiscard]] bool isDirty() override { return false; }

    // Adds the device sectors covering bytes [offset, offset + length) to list, merged
    // into the last extent when they continue it.
    static void addByteRange(VolumeExtentList& list, u64 offset, u64 length, u32 sectorSize);

protected:
    // Unsearchable: the volume has no file access at all.
    enum class NodeKind { Missing, File, Directory, Unsearchable };

    // Names in directory path ("" is the root); false when it is no readable directory.
    [[nodiscard]] virtual bool listDirectory(const std::string& path, std::vector<std::string>* names) = 0;
    // What path is; for a file its extents are added to list (false: unreadable).
    virtual NodeKind describe(const std::string& path) = 0;
    [[nodiscard]] virtual bool addFileExtents(const std::string& path, VolumeExtentList& list) = 0;

private:
    struct Search;
    [[nodiscard]] u32 walk(Search& s, size_t element, const std::string& path, u32 depth);
    [[nodiscard]] u32 visit(Search& s, const std::string& path, u32 depth);
};
