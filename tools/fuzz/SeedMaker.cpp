// Writes fuzz seeds that this system's own encoders produce: image container headers
// and block streams. Usage: fuzz_seed_maker <seed folder>; it fills <folder>/ImageHeader
// <folder>/BlockStream and <folder>/BcdHive (which must exist).
#include <cstdio>
#include <string>
#include <vector>

#include "engine/imaging/BlockStreamLayout.h"
#include "engine/imaging/ImageHeader.h"
#include "engine/imaging/MemStreams.h"
#include "engine/imaging/StreamDescriptor.h"
#include "engine/mbr/BcdHive.h"
#include "engine/mbr/BcdHiveLayout.h"
#include "runtime/core/Mem.h"

namespace {
using Bytes = std::vector<u8>;

// Buffered data may reach the disk only in fclose, so its result counts too. It is called before
// ok is looked at, which closes the file even after a short write. Missing folders are not
// created.
bool save(const std::string& path, const u8* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

bool headerSeed(const std::string& path, const char* name, u32 streams) {
    Ref<ImageHeader> h = ImageHeader::create(str(name), str("fuzz seed maker"), str("a comment"));
    for (u32 i = 0; i < streams; ++i) {
        // The name gets a single character, so the digits hold for at most ten streams; main asks
        // for two.
        Ref<StreamDescriptor> d = StreamDescriptor::create(String::create(std::string("stream") + char('0' + i)));
        d->setStart(i * 4096);
        h->addStream(d);
    }
    Ref<MemOutStrm> out = MemOutStrm::create(1 << 16);
    // position() is the number of bytes the header took, so only those are saved.
    return h->write(out) && save(path, out->data(), out->position());
}

void appendSync(Bytes& s, u64 block) {
    blockstream::SyncRecord r;
    blockstream::makeSync(r, block);
    const u8* p = reinterpret_cast<const u8*>(&r);
    s.insert(s.end(), p, p + blockstream::kSyncBytes);
}

// A run is its block count as a little-endian u32, followed by count * blockSize bytes. Since 13
// is odd, the byte pattern repeats only after 256 bytes.
void appendRun(Bytes& s, u32 count, u32 blockSize, u8 seed) {
    u8 w[4];
    putLe32(w, count);
    s.insert(s.end(), w, w + 4);
    for (u32 i = 0; i < count * blockSize; ++i) s.push_back(u8(seed + i * 13));
}

// The first byte chooses the block size for the fuzz target (bit 0: 4096).
bool streamSeed(const std::string& path, u32 blockSize, const std::vector<std::pair<u64, u32>>& runs) {
    Bytes s = {u8(blockSize == 4096 ? 1 : 0)};
    u8 seed = 1;
    // For the runs {0, 2} and {70, 1} with 512-byte blocks this gives a sync for block 0, the
    // count 2 and 1024 bytes, then a sync for block 70, the count 1 and 512 bytes. The changing
    // seed makes the runs differ.
    for (const auto& [block, count] : runs) {
        appendSync(s, block);
        appendRun(s, count, blockSize, seed++);
    }
    // The stream ends with a sync record for kEndBlock that no run follows.
    appendSync(s, blockstream::kEndBlock);
    return save(path, s.data(), s.size());
}
// A hive of one bin holding one partition device element (signature 0x11223344, at
// 1 MiB), behind the 16 bytes of rule settings the fuzz target reads first.
bool hiveSeed(const std::string& path) {
    // Two u32 values at 0 and 4 and a u64 at 8, here 2 MiB. The first equals the disk signature in
    // the cell below, so the rule matches the element.
    Bytes rule(16, 0);
    putLe32(rule.data(), 0x11223344);
    putLe32(rule.data() + 4, 0x55667788);
    putLe64(rule.data() + 8, 2u << 20);
    Bytes hive(kHiveBaseBlockBytes + kHiveBinAlignment, 0);
    HiveBaseBlock base{};
    Mem::copy(base.signature, "regf", 4);
    base.primarySequence = base.secondarySequence = 1;
    base.majorVersion = 1;
    base.minorVersion = 3;
    base.fileFormat = 1;
    // Cell offsets count from the first bin, so 0x20 is the cell right behind the bin's 32-byte
    // header.
    base.rootCell = 0x20;
    base.binsDataSize = kHiveBinAlignment;
    base.clusteringFactor = 1;
    const u8* words = reinterpret_cast<const u8*>(&base);
    // The checksum is the XOR of the 127 words in front of it. It starts at zero and has to be
    // computed after all the other fields are set; a field changed later would leave it stale.
    for (u32 i = 0; i < 127; ++i) base.checksum ^= le32(words + 4 * i);
    Mem::copy(hive.data(), &base, sizeof base);
    HiveBinHeader bin{};
    Mem::copy(bin.signature, "hbin", 4);
    bin.size = kHiveBinAlignment;
    u8* b = hive.data() + kHiveBaseBlockBytes;
    Mem::copy(b, &bin, sizeof bin);
    BcdDeviceCell cell{};
    // In a registry hive a negative size marks a cell in use and a positive one a free cell.
    cell.cellSize = -s32(BcdDeviceCell::kCellBytes);
    cell.deviceKind = BcdDeviceCell::kKindPartition;
    cell.dataLength = BcdDeviceCell::kDataLength;
    cell.partitionOffset = 1u << 20;
    cell.partitionStyle = BcdDeviceCell::kStyleMbr;
    cell.diskSignature = 0x11223344;
    Mem::copy(b + sizeof bin, &cell, sizeof cell);
    // The rest of the bin becomes one free cell, so that header, element and free space add up to
    // exactly the bin's size.
    putLe32(b + sizeof bin + sizeof cell, kHiveBinAlignment - u32(sizeof bin) - BcdDeviceCell::kCellBytes);
    // A trial run on a copy: the saved seed keeps the unpatched hive. If the patch finds nothing
    // to change, only a message is printed and the seed is still written.
    Bytes patched = hive;
    if (patchHiveElements(patched.data(), u32(patched.size()), {{0x11223344, 0x55667788, 0, 0}}) !=
        HivePatchResult::kChanged)
        std::fprintf(stderr, "the hive seed does not patch\n");
    rule.insert(rule.end(), hive.begin(), hive.end());
    return save(path, rule.data(), rule.size());
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // The chain stops at the first seed that fails, so the later ones are not written then and the
    // program ends with 1.
    const bool ok = headerSeed(dir + "/ImageHeader/plain", "disk image", 0) &&
                    headerSeed(dir + "/ImageHeader/streams", "two streams", 2) &&
                    streamSeed(dir + "/BlockStream/one-run", 512, {{0, 3}}) &&
                    streamSeed(dir + "/BlockStream/two-syncs", 512, {{0, 2}, {70, 1}}) &&
                    streamSeed(dir + "/BlockStream/big-blocks", 4096, {{5, 2}}) &&
                    hiveSeed(dir + "/BcdHive/one-element");
    if (!ok) std::fprintf(stderr, "could not write the seeds into %s\n", dir.c_str());
    return ok ? 0 : 1;
}
