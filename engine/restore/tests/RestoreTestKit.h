#pragma once
// Fixtures of the restore tests: reading and writing bytes of image files, the MBR of a
// device, sfdisk's view of a table, and waiting for tasks.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/CopyTask.h"
#include "engine/tests/TaskWait.h"
#include "runtime/blockdev/BlockDev.h"
#include "runtime/core/Thread.h"
#include "runtime/io/EmbFile.h"
#include "runtime/partman/PartitionTableLayout.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

namespace restoretest {

using Bytes = std::vector<u8>;

inline Bytes fileBytes(const std::string& path, u64 offset, u64 size) {
    Bytes b(size);
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char*>(b.data()), std::streamsize(size));
    b.resize(size_t(in.gcount()));
    return b;
}

inline void putFileBytes(const std::string& path, u64 offset, const Bytes& b) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(offset));
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline PartitionTableSector mbrOf(const Ref<BlockDev>& dev) {
    PartitionTableSector s{};
    EXPECT_EQ(dev->read(0, 1, &s), 1u);
    return s;
}

// The boot code the restore writes into empty MBRs.
inline Bytes bootCode() {
    Ref<EmbFile> f = EmbFile::open("__bootload.mbr.13.com");
    if (!f) {
        ADD_FAILURE() << "embedded boot code missing";
        return {};
    }
    return Bytes(f->data(), f->data() + f->size());
}

// One line of sfdisk -d for a partition: "start=..., size=..., type=..[, bootable]".
struct SfdiskEntry {
    u64 start = 0, size = 0;
    std::string type;
    bool bootable = false;
};

inline std::vector<SfdiskEntry> sfdiskEntries(const std::string& image) {
    std::vector<SfdiskEntry> out;
    testkit::CommandResult r = testkit::sfdiskDump(image);
    EXPECT_TRUE(r.ok()) << r.describe();
    size_t pos = 0;
    while ((pos = r.out.find("start=", pos)) != std::string::npos) {
        const size_t end = r.out.find('\n', pos);
        const std::string line = r.out.substr(pos, end - pos);
        SfdiskEntry e;
        e.start = std::stoull(line.substr(6));
        const size_t s = line.find("size=");
        if (s != std::string::npos) e.size = std::stoull(line.substr(s + 5));
        const size_t t = line.find("type=");
        if (t != std::string::npos) e.type = line.substr(t + 5, line.find_first_of(", ", t + 5) - (t + 5));
        e.bootable = line.find("bootable") != std::string::npos;
        out.push_back(e);
        pos = end;
    }
    return out;
}

using enginetest::waitForEnd;

}  // namespace restoretest
