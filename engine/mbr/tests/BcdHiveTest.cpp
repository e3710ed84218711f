// The boot-configuration patch over hive bytes and over a store's file access.
#include <gtest/gtest.h>

#include <climits>
#include <map>

#include "engine/mbr/BcdHive.h"
#include "engine/mbr/BcdStore.h"
#include "engine/mbr/tests/HiveKit.h"

using namespace hivetest;

namespace {

constexpr u32 kOld = 0xAABBCCDD, kOther = 0x01020304, kNew = 0x5EED5EED;
// Byte offsets, not sectors: with 512-byte sectors they are the starts 2048, 206848, 4096 and
// 409600.
constexpr u64 kFirst = 1048576, kSecond = 105906176, kMoved = 2097152, kMovedAgain = 209715200;

// A and B share a signature but differ in offset, C has A's offset under another signature, and D
// names no partition at all. A rule that compares too little or too much therefore hits the wrong
// letter.
const std::vector<ElementValue> kElements = {
    {"Objects\\A\\Elements\\11000001", deviceElement(kOld, kFirst)},
    {"Objects\\B\\Elements\\21000001", deviceElement(kOld, kSecond)},
    {"Objects\\C\\Elements\\11000001", deviceElement(kOther, kFirst)},
    {"Objects\\D\\Elements\\11000001", deviceElement(0, 0, 5, 0)},
};

class HivePatch : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("BCD");
        ASSERT_TRUE(buildHive(path_, kElements));
        // The hive is checked before any patch, so that a later invalid hive can be put down to
        // the patch.
        ASSERT_TRUE(hiveValid(path_));
        original_ = readFileBytes(path_);
    }
    // Patches a copy of the hive and writes it back to the file.
    HivePatchResult patch(const std::vector<BcdRewrite>& rules) {
        // Starting from original_ keeps the cases independent: no case sees the result of the one
        // before.
        Bytes b = original_;
        const HivePatchResult r = patchHiveElements(b.data(), u32(b.size()), rules);
        EXPECT_TRUE(writeFile(path_, b));
        return r;
    }
    std::map<char, Element> elements() {
        std::map<char, Element> m;
        // Character 8 of a key is the object's letter, right behind "Objects\", and serves as the
        // short name in the expectations.
        for (const ElementValue& e : kElements) m[e.key[8]] = readElement(path_, e.key);
        return m;
    }

    testkit::TempDir dir_;
    std::string path_;
    Bytes original_;
};

Element partition(u32 signature, u64 offset) { return Element{6, 1, signature, offset}; }
// Also the form a partition element takes when a rule clears its signature: kind, style and offset
// change along with it.
const Element kBootDevice{5, 0, 0, 0};

// Each case lists all four elements, so those that must stay are checked as well. In a rule, an
// old signature or old offset of 0 matches any value, and a new offset of 0 keeps the present one.
// D stays even under the "any signature" rule, as it is no partition element.
TEST_F(HivePatch, RewritesExactlyTheMatchingElements) {
    struct Case {
        const char* name;
        std::vector<BcdRewrite> rules;
        std::map<char, Element> expected;
    };
    // In "pairs in order", A moves from 1048576 to 105906176, which is just what the second rule
    // looks for. Were A matched again, it would end at 209715200, so the expected kSecond proves a
    // single pass.
    const Case cases[] = {
        {"signature and offset",
         {{kOld, kNew, kFirst, kMoved}},
         {{'A', partition(kNew, kMoved)}, {'B', partition(kOld, kSecond)}, {'C', partition(kOther, kFirst)}, {'D', kBootDevice}}},
        {"signature, any offset",
         {{kOld, kNew, 0, 0}},
         {{'A', partition(kNew, kFirst)}, {'B', partition(kNew, kSecond)}, {'C', partition(kOther, kFirst)}, {'D', kBootDevice}}},
        {"any signature",
         {{0, kNew, 0, 0}},
         {{'A', partition(kNew, kFirst)}, {'B', partition(kNew, kSecond)}, {'C', partition(kNew, kFirst)}, {'D', kBootDevice}}},
        {"signature cleared",
         {{kOld, 0, 0, 0}},
         {{'A', kBootDevice}, {'B', kBootDevice}, {'C', partition(kOther, kFirst)}, {'D', kBootDevice}}},
        // Each element takes the first rule that matches it, never a second one.
        {"pairs in order",
         {{kOld, kNew, kFirst, kSecond}, {kOld, kNew, kSecond, kMovedAgain}, {kOld, kNew, 0, 0}},
         {{'A', partition(kNew, kSecond)}, {'B', partition(kNew, kMovedAgain)}, {'C', partition(kOther, kFirst)}, {'D', kBootDevice}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(patch(c.rules), HivePatchResult::kChanged);
        EXPECT_TRUE(hiveValid(path_));
        const auto got = elements();
        for (const auto& [key, want] : c.expected) {
            const Element e = got.at(key);
            EXPECT_EQ(e, want) << key << ": kind " << e.kind << " style " << e.style << " signature " << std::hex
                               << e.signature << " offset " << e.offset;
        }
    }
}

TEST_F(HivePatch, NoMatchChangesNothing) {
    Bytes b = original_;
    EXPECT_EQ(patchHiveElements(b.data(), u32(b.size()), {{0x11111111, kNew, 0, 0}}), HivePatchResult::kUnchanged);
    // The signature matches here but no element lies at offset 12345, so both parts of a rule must
    // agree.
    EXPECT_FALSE(patchHive(b.data(), u32(b.size()), kOld, kNew, 12345, 0));
    EXPECT_EQ(b, original_);
    // The same buffer can be patched with a fitting offset, so the refusals above came from the
    // rules and not from the hive.
    EXPECT_TRUE(patchHive(b.data(), u32(b.size()), kOld, kNew, kFirst, 0));
}

TEST_F(HivePatch, ElementBehindALargeCellInALargerBin) {
    // A registry string takes two bytes per character, so 2200 characters need 4400 bytes, more
    // than a bin of 4096 can hold.
    ASSERT_TRUE(buildHive(path_, {kElements[0]}, "string:" + std::string(2200, 'x')));
    Bytes b = readFileBytes(path_);
    // The element lies in a bin of more than 4096 bytes, behind its first 4096.
    const u32 sig = kOld;
    const auto at = std::search(b.begin(), b.end(), reinterpret_cast<const u8*>(&sig), reinterpret_cast<const u8*>(&sig) + 4);
    ASSERT_NE(at, b.end());
    const size_t cell = size_t(at - b.begin()) - 0x3C;
    // Bins start behind the 4096-byte base block and hold their size at offset 8. The walk stops
    // at the bin whose end lies beyond the cell.
    size_t bin = 4096;
    while (bin + le32(&b[bin + 8]) <= cell) bin += le32(&b[bin + 8]);
    // These two checks guard the layout the test depends on; with the element in an ordinary bin
    // it would pass without testing anything new.
    ASSERT_GT(le32(&b[bin + 8]), 4096u);
    ASSERT_GE(cell, bin + 4096);
    EXPECT_TRUE(patchHive(b.data(), u32(b.size()), kOld, kNew, 0, kMoved));
    ASSERT_TRUE(writeFile(path_, b));
    EXPECT_TRUE(hiveValid(path_));
    EXPECT_EQ(readElement(path_, kElements[0].key), partition(kNew, kMoved));
}

TEST_F(HivePatch, DamagedHivesEndCleanlyAndStayUnchanged) {
    // The first cell of the first bin, the first bin's size field.
    constexpr size_t kCell = 4096 + 32, kBinSize = 4096 + 8;
    struct Case {
        const char* name;
        size_t at;
        u32 value;
        size_t length;  // 0: the whole hive
    };
    // A negative cell size marks a cell in use and a positive one a free cell, hence both signs.
    // INT_MIN has no positive counterpart, so plain negation cannot yield its length.
    const Case cases[] = {
        {"cell of size 0", kCell, 0, 0},
        {"cell smaller than its header", kCell, u32(-4), 0},
        {"cell size of INT_MIN", kCell, u32(INT_MIN), 0},
        {"cell past its bin", kCell, u32(-8192), 0},
        {"free cell past its bin", kCell, 5000, 0},
        {"bin size 0", kBinSize, 0, 0},
        {"bin size not a multiple of 4096", kBinSize, 5000, 0},
        {"bin past the data", kBinSize, 1u << 30, 0},
        {"data ends inside the bin", 0, 0, 4096 + 2048},
        {"not a hive", 0, 0x58585858, 0},
        {"shorter than the base block", 0, 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = original_;
        // Offset 0 with value 0 means that no bytes are damaged, only the length is cut. A value
        // of 0 at kCell or kBinSize is still written.
        if (c.value || c.at) putLe32(&b[c.at], c.value);
        const Bytes damaged = b;
        const u32 length = c.length ? u32(c.length) : u32(b.size());
        // The rule matches any signature, so an element patched before the damage was noticed
        // would show up in the comparison below.
        EXPECT_EQ(patchHiveElements(b.data(), length, {{0, kNew, 0, 0}}), HivePatchResult::kDamaged);
        EXPECT_EQ(b, damaged);
    }
}

TEST_F(HivePatch, SlackBehindTheLastBinIsIgnored) {
    Bytes b = original_;
    b.resize(b.size() + 4096, 0xCC);
    EXPECT_TRUE(patchHive(b.data(), u32(b.size()), kOld, kNew, 0, 0));
    EXPECT_TRUE(std::all_of(b.end() - 4096, b.end(), [](u8 v) { return v == 0xCC; }));
}

// A store held in memory, with failures on request.
class MemoryFiles : public VolumeFiles {
public:
    std::map<std::string, Bytes> files;
    bool shortRead = false, failWrite = false;
    // Counts attempts, including those that fail, so a case can tell a failed write from one never
    // tried.
    int writes = 0;

    u64 fileSize(const Ref<String>& path) override {
        auto it = files.find(std::string(sv(path)));
        return it == files.end() ? kNoFile : it->second.size();
    }
    u32 readFile(const Ref<String>& path, IoBuffer buffer, u32 length) override {
        // at() throws for an unknown path, so reading a store that fileSize did not find fails the
        // test.
        const Bytes& f = files.at(std::string(sv(path)));
        const u32 n = std::min<u32>(length, u32(f.size())) - (shortRead ? 1 : 0);
        Mem::copy(buffer.bytes(), f.data(), n);
        return n;
    }
    bool rewriteFile(const Ref<String>& path, IoBuffer buffer, u32 length) override {
        ++writes;
        if (failWrite) return false;
        Bytes& f = files.at(std::string(sv(path)));
        Mem::copy(f.data(), buffer.bytes(), std::min<size_t>(length, f.size()));
        return true;
    }
};

TEST_F(HivePatch, StoreResults) {
    struct Case {
        const char* name;
        const char* path;
        size_t size;  // 0: the hive as built
        bool shortRead, failWrite;
        BcdStoreResult result;
        int writes;
    };
    // The limit itself, 0x80000 or 524288 bytes, is already refused, and without a write. The "no
    // store" case keeps the hive under another name, so the expected path is missing.
    const Case cases[] = {
        {"patched and written", "/Boot/BCD", 0, false, false, BcdStoreResult::kChanged, 1},
        {"no store", "/Boot/BCD.OLD", 0, false, false, BcdStoreResult::kUnchanged, 0},
        {"largest refused size", "/Boot/BCD", 0x80000, false, false, BcdStoreResult::kFailed, 0},
        {"short read", "/Boot/BCD", 0, true, false, BcdStoreResult::kFailed, 0},
        {"failed write", "/Boot/BCD", 0, false, true, BcdStoreResult::kFailed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<MemoryFiles> fs = makeRef<MemoryFiles>();
        Bytes hive = original_;
        if (c.size) hive.resize(c.size, 0);
        fs->files[c.path] = hive;
        fs->shortRead = c.shortRead;
        fs->failWrite = c.failWrite;
        EXPECT_EQ(patchBcdStoreElements(fs, {{kOld, kNew, 0, 0}}), c.result);
        EXPECT_EQ(fs->writes, c.writes);
        if (c.result == BcdStoreResult::kChanged) {
            ASSERT_TRUE(writeFile(path_, fs->files[c.path]));
            EXPECT_EQ(readElement(path_, kElements[1].key), partition(kNew, kSecond));
        }
    }
    // One byte under the limit is read.
    Ref<MemoryFiles> fs = makeRef<MemoryFiles>();
    Bytes hive = original_;
    // The added zeros lie behind the last bin and count as slack, so 524287 bytes still patch
    // normally.
    hive.resize(0x80000 - 1, 0);
    fs->files["/Boot/BCD"] = hive;
    EXPECT_TRUE(patchBcdStore(fs, kOld, kNew, 0, 0));
}

}  // namespace
