// MFT records in memory: update sequences with 512-byte strides, attribute walks over
// well-formed and damaged areas, the resident attribute objects, attribute lists and
// the bounded array.
#include <gtest/gtest.h>

#include <random>

#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/AttributeList.h"
#include "filesystems/ntfs/AttributeWalker.h"
#include "filesystems/ntfs/BoundedArray.h"
#include "filesystems/ntfs/NTFSFileRecord.h"
#include "filesystems/ntfs/NtfsRecord.h"
#include "filesystems/ntfs/ResidentAttribute.h"
#include "runtime/core/Mem.h"

using namespace ntfs;
using Bytes = std::vector<u8>;

namespace {

// A record of size bytes with its update-sequence header at 0x30 and the number u.
Bytes blankRecord(u32 size, u16 u) {
    // The result is in restored form, with plain data at the stride ends; a test that needs the
    // stored form calls applyFixups on it.
    Bytes r(size, 0);
    Mem::copy(r.data(), "FILE", 4);
    storeField(r.data(), &MftRecordHeader::usaOffset, 0x30);
    storeField(r.data(), &MftRecordHeader::usaCount, u16(size / 512 + 1));
    setSequenceNumber(r.data(), u);
    // The first attribute follows the sequence array, rounded up to 8. For 1024 bytes the array
    // has 3 words and ends at 0x36, so the attribute starts at 0x38; for 4096 bytes it has 9 words
    // and the start is 0x48.
    const u32 first = (0x30 + 2 * (size / 512 + 1) + 7) & ~7u;
    storeField(r.data(), &MftRecordHeader::firstAttribute, u16(first));
    storeField(r.data() + first, &AttributeHeader::type, kAttrEnd);
    // The end marker counts as 8 bytes, its type and a length of zero.
    storeField(r.data(), &MftRecordHeader::bytesInUse, first + 8);
    storeField(r.data(), &MftRecordHeader::bytesAllocated, size);
    return r;
}

Bytes resident(u32 type, u32 valueLength, u8 fill = 0) {
    constexpr u32 kValueAt = sizeof(ResidentHeader);
    // Header and value are rounded up to 8: a value of 48 bytes gives 72, one of 70 gives 96. The
    // tests below count on these sizes.
    const u32 length = (kValueAt + valueLength + 7) & ~7u;
    Bytes a(length, 0);
    storeField(a.data(), &AttributeHeader::type, type);
    storeField(a.data(), &AttributeHeader::length, length);
    storeField(a.data(), &ResidentHeader::valueLength, valueLength);
    storeField(a.data(), &ResidentHeader::valueOffset, kValueAt);
    std::fill(a.begin() + kValueAt, a.begin() + kValueAt + valueLength, fill);
    return a;
}

// An attribute area holding the given attributes and the end marker, room bytes long.
Bytes area(const std::vector<Bytes>& attributes, u32 room) {
    // The filler is not zero, so code that reads behind the end marker meets bytes that do not
    // look like an empty area. The room must hold the attributes and 8 bytes for the marker.
    Bytes a(room, 0xAB);
    u32 pos = 0;
    for (const Bytes& b : attributes) {
        std::copy(b.begin(), b.end(), a.begin() + pos);
        pos += u32(b.size());
    }
    storeField(a.data() + pos, &AttributeHeader::type, kAttrEnd);
    storeField(a.data() + pos, &AttributeHeader::length, 0);
    return a;
}

std::vector<u32> types(u8* a, u32 size) {
    std::vector<u32> t;
    // The cursor ends at the marker and also at damage, so the list alone does not show whether
    // the area is sound.
    for (AttributeCursor c(a, size); c.valid(); c.next()) t.push_back(c.type());
    return t;
}

} // namespace

TEST(Fixups, StrideIs512WhateverTheSectorSize) {
    // A 4096-byte record has eight strides; a 1024-byte one two. The sector size of the
    // device plays no part. The words are checked at the format's own positions (the
    // array at 0x30, the stride ends), apart from the code under test.
    for (u32 size : {1024u, 4096u}) {
        Bytes r = blankRecord(size, 0x1234);
        // Each stride gets a different word, so a word saved in or restored from the wrong slot
        // would show.
        for (u32 i = 1; i <= size / 512; ++i) putLe16(r.data() + i * 512 - 2, u16(0xA000 + i));
        const Bytes plain = r;
        ASSERT_TRUE(applyFixups(r.data(), size));
        // Applying raises the number by one before it is stamped on the stride ends; the words it
        // displaces move into the array behind the number.
        EXPECT_EQ(le16(r.data() + 0x30), 0x1235);
        for (u32 i = 1; i <= size / 512; ++i) {
            EXPECT_EQ(le16(r.data() + i * 512 - 2), 0x1235);
            EXPECT_EQ(le16(r.data() + 0x30 + 2 * i), 0xA000 + i);
        }
        EXPECT_TRUE(fixupsMatch(r.data(), size));
        ASSERT_TRUE(checkAndRestoreFixups(r.data(), size));
        // Restoring does not clear the array. Compared with the plain record, the raised number
        // and the saved words stay in the header, and everything else must be equal.
        Bytes expected = plain;
        putLe16(expected.data() + 0x30, 0x1235);
        for (u32 i = 1; i <= size / 512; ++i) putLe16(expected.data() + 0x30 + 2 * i, u16(0xA000 + i));
        EXPECT_EQ(r, expected);
    }
}

TEST(Fixups, SequenceNumberWrapsToOne) {
    Bytes r = blankRecord(1024, 0xFFFF);
    ASSERT_TRUE(applyFixups(r.data(), 1024));
    // 0 is skipped when the 16-bit number wraps, so 0xFFFF is followed by 1, and a record that
    // holds 0 also goes to 1.
    EXPECT_EQ(le16(r.data() + 0x30), 1);
    EXPECT_EQ(nextSequenceNumber(0xFFFF), 1);
    EXPECT_EQ(nextSequenceNumber(0), 1);
    EXPECT_EQ(nextSequenceNumber(7), 8);
}

TEST(Fixups, MismatchStopsWithEarlierStridesRestored) {
    Bytes r = blankRecord(1024, 5);
    putLe16(r.data() + 510, 0x1111);
    putLe16(r.data() + 1022, 0x2222);
    ASSERT_TRUE(applyFixups(r.data(), 1024));
    putLe16(r.data() + 1022, 0x0BAD); // the second stride was torn
    // Asked before restoring, because restoring writes the first stride's own word back and the
    // number is then gone from there.
    EXPECT_FALSE(fixupsMatch(r.data(), 1024));
    EXPECT_FALSE(checkAndRestoreFixups(r.data(), 1024));
    // A refused record is left half restored: the first stride has its word again and the torn one
    // keeps what was read. A caller must not use the buffer after false.
    EXPECT_EQ(le16(r.data() + 510), 0x1111);
    EXPECT_EQ(le16(r.data() + 1022), 0x0BAD);
}

TEST(Fixups, HeadersThatDoNotFitAreRefused) {
    // The count is the number plus one word per 512-byte stride, so 1024 bytes need 3. Counts 0
    // and 1 are accepted because they protect no stride. At offset 506 three words would end at
    // 512 and cover the first stride's own last word at 510.
    const struct {
        const char* what;
        u16 offset, count;
        u32 size;
        bool valid;
    } cases[] = {
        {"right count", 0x30, 3, 1024, true},
        {"nothing protected", 0x30, 0, 1024, true},
        {"one entry", 0x30, 1, 1024, true},
        {"count from 4096-byte sectors", 0x30, 2, 4096, false},
        {"count larger than the strides", 0x30, 9, 1024, false},
        {"array past the first stride", 506, 3, 1024, false},
        {"odd offset", 0x31, 3, 1024, false},
        {"offset inside the magic", 2, 3, 1024, false},
    };
    for (const auto& c : cases) {
        Bytes r = blankRecord(c.size, 1);
        storeField(r.data(), &MftRecordHeader::usaOffset, c.offset);
        storeField(r.data(), &MftRecordHeader::usaCount, c.count);
        EXPECT_EQ(fixupHeaderValid(r.data(), c.size), c.valid) << c.what;
        if (!c.valid) {
            // A refused apply must not touch a byte, or a caller could write a half-stamped
            // record.
            const Bytes before = r;
            EXPECT_FALSE(applyFixups(r.data(), c.size)) << c.what;
            EXPECT_EQ(r, before) << c.what;
            EXPECT_FALSE(checkAndRestoreFixups(r.data(), c.size)) << c.what;
        }
    }
}

TEST(RecordSize, BootCodesWithinBounds) {
    // A negative code is a power of two in bytes, so -10 gives 1024; a positive one counts
    // clusters, so 2 with 4096 gives 8192. Sizes from 256 to 65536 pass here. Code -7 (128 bytes),
    // -17 and 32 clusters of 4096 (131072 bytes each) and code 0 answer 0.
    const struct {
        s8 code;
        u32 cluster, bytes;
    } cases[] = {{-10, 4096, 1024}, {-12, 512, 4096}, {2, 4096, 8192}, {1, 512, 512}, {-8, 4096, 256},
                 {-16, 4096, 65536}, {-7, 4096, 0},   {-17, 4096, 0},  {0, 4096, 0},   {32, 4096, 0}};
    for (const auto& c : cases) EXPECT_EQ(recordSizeFromBoot(c.code, c.cluster), c.bytes) << int(c.code);
}

TEST(AttributeWalker, FindsSetsInsertsAndRemoves) {
    Bytes a = area({resident(0x10, 48), resident(0x30, 70, 1), resident(0x30, 70, 2), resident(0x90, 40)}, 700);
    AttributeWalker w(a.data(), u32(a.size()), {});
    u8* at = nullptr;
    // The last argument picks among attributes of the same type, counted from 0.
    ASSERT_TRUE(w.find(0x30, &at, 1));
    EXPECT_EQ(at[24], 2); // the second $FILE_NAME
    EXPECT_FALSE(w.find(0x80, &at, 0));
    // A failed search also clears the pointer, so the earlier hit cannot be used by mistake.
    EXPECT_EQ(at, nullptr);
    const u32 used = w.usedSize();
    // The four attributes and the 8-byte end marker make 336 bytes of the 700.
    EXPECT_EQ(used, 72 + 96 + 96 + 64 + 8);

    const Bytes data = resident(0x80, 10, 9);
    ASSERT_TRUE(w.set(0x80, data.data(), 0)); // inserted between 0x30 and 0x90
    EXPECT_EQ(types(a.data(), u32(a.size())), (std::vector<u32>{0x10, 0x30, 0x30, 0x80, 0x90}));
    // The 10-byte value makes an attribute of 40 bytes, so the used size becomes 376.
    EXPECT_EQ(w.usedSize(), used + data.size());

    // This attribute is 328 bytes long and takes the place of the 40-byte one, so what lies behind
    // it has to move. The area then uses 376 - 40 + 328 = 664 bytes.
    const Bytes longer = resident(0x80, 300, 3);
    ASSERT_TRUE(w.set(0x80, longer.data(), 0)); // replaced in place
    ASSERT_TRUE(w.find(0x80, &at, 0));
    EXPECT_EQ(loadField(at, &AttributeHeader::length), longer.size());
    EXPECT_EQ(types(a.data(), u32(a.size())), (std::vector<u32>{0x10, 0x30, 0x30, 0x80, 0x90}));

    const Bytes before = a;
    // 624 bytes in place of 328 would need 960, more than the 700 there are. The refusal must come
    // before anything is moved, which the comparison with the saved copy shows.
    const Bytes tooLong = resident(0x80, 600);
    EXPECT_FALSE(w.set(0x80, tooLong.data(), 0));
    EXPECT_EQ(a, before);

    // Only the chosen one of the two 0x30 attributes goes; the other stays in its place.
    ASSERT_TRUE(w.remove(0x30, 0));
    EXPECT_EQ(types(a.data(), u32(a.size())), (std::vector<u32>{0x10, 0x30, 0x80, 0x90}));
    EXPECT_FALSE(w.remove(0xB0, 0));
    EXPECT_TRUE(w.intact());
}

TEST(AttributeWalker, DamagedAreasAreNeverWalkedPastOrChanged) {
    struct Damage {
        const char* what;
        void (*apply)(Bytes&);
    };
    const Damage cases[] = {
        {"length 0", [](Bytes& a) { storeField(a.data(), &AttributeHeader::length, 0); }},
        {"length not a multiple of 8", [](Bytes& a) { storeField(a.data(), &AttributeHeader::length, 75); }},
        {"length past the area", [](Bytes& a) { storeField(a.data(), &AttributeHeader::length, 0x10000); }},
        {"length below the header", [](Bytes& a) { storeField(a.data(), &AttributeHeader::length, 16); }},
        {"value past the attribute", [](Bytes& a) { storeField(a.data(), &ResidentHeader::valueLength, 500); }},
        {"value offset inside the header", [](Bytes& a) { storeField(a.data(), &ResidentHeader::valueOffset, 8); }},
        {"name past the attribute", [](Bytes& a) {
             // 200 units are 400 bytes, far more than the 72 bytes of the attribute.
             storeField(a.data(), &AttributeHeader::nameLength, 200);
             storeField(a.data(), &AttributeHeader::nameOffset, 24);
         }},
        {"no end marker", [](Bytes& a) {
             // The first attribute is 72 bytes long, so this overwrites the end marker with an
             // attribute of length 0, on which a walk could not advance.
             storeField(a.data() + 72, &AttributeHeader::type, 0x80);
             storeField(a.data() + 72, &AttributeHeader::length, 0);
         }},
        {"non-resident header cut", [](Bytes& a) { storeField(a.data(), &AttributeHeader::nonResident, 1); }},
    };
    for (const Damage& d : cases) {
        // Only 80 of the 256 bytes are used, so the 32-byte attribute set below would fit. Its
        // refusal therefore comes from the damage and not from lack of room.
        Bytes a = area({resident(0x10, 48)}, 256);
        d.apply(a);
        const Bytes before = a;
        AttributeWalker w(a.data(), u32(a.size()), {});
        u8* at = nullptr;
        EXPECT_FALSE(w.intact()) << d.what;
        (void)w.find(0x80, &at, 0);  // damage: found or not, the walk must stay inside
        const Bytes data = resident(0x80, 8);
        EXPECT_FALSE(w.set(0x80, data.data(), 0)) << d.what;
        EXPECT_EQ(a, before) << d.what;
        // Even for a damaged area the size must stay inside it, as a caller may use it as a byte
        // count.
        EXPECT_LE(w.usedSize(), a.size()) << d.what;
    }
}

TEST(AttributeWalker, RandomBytesEndEveryWalk) {
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) {
        Bytes a = area({resident(0x10, 48), resident(0x30, 70)}, 512);
        // The two attributes and the marker take 72 + 96 + 8 = 176 bytes, so the changes hit
        // headers, values, the marker and a little of the filler behind it.
        for (int k = 0; k < 4; ++k) a[rng() % 200] = u8(rng());
        AttributeWalker w(a.data(), u32(a.size()), {});
        u8* at = nullptr;
        (void)w.find(0x30, &at, 0);  // random bytes: found or not, as at tells
        EXPECT_LE(w.usedSize(), a.size());
        if (at) {
            // An attribute that was found must lie inside the area with its whole length, so that
            // a caller can read it without another check.
            EXPECT_LE(at + loadField(at, &AttributeHeader::length), a.data() + a.size());
        }
    }
}

TEST(ResidentAttributes, NewAttributesHaveTheirSizes) {
    FileNameAttribute name({}, str("HELLO"));
    // The value is 66 fixed bytes and 5 units of 2 bytes, 76 in all. With the 24-byte header that
    // is 100, rounded up to 104.
    EXPECT_EQ(name.length(), 104u);
    EXPECT_EQ(name.valueLength(), 76u);
    // Byte 0x40 of the value is the name's length in units and byte 0x41 its namespace.
    EXPECT_EQ(name.value()[0x40], 5);
    EXPECT_EQ(name.value()[0x41], 1);
    EXPECT_EQ(sv(name.name()), "HELLO");
    // Parsing the bytes of the first object checks that what it builds is also what it accepts.
    FileNameAttribute copy(name.bytes(), {});
    EXPECT_EQ(sv(copy.name()), "HELLO");

    ResidentAttribute si{VolumeContext{}};
    EXPECT_EQ(si.length(), 96u);
    EXPECT_EQ(si.valueLength(), 72u);
    EXPECT_EQ(si.type(), kAttrStandardInformation);

    // A $FILE_NAME whose name runs past its value is refused.
    Bytes bad(name.bytes(), name.bytes() + name.length());
    // 60 units would need 66 + 120 = 186 bytes, but the value has 76.
    bad[24 + 0x40] = 60;
    EXPECT_FALSE(FileNameAttribute(bad.data(), {}).valid());
}

TEST(AttributeList, EntriesAreCheckedAndLookedUp) {
    auto entry = [](u32 type, u16 length, u64 vcn, u32 record, u16 id) {
        Bytes e(length, 0);
        storeField(e.data(), &AttributeListEntryLayout::type, type);
        storeField(e.data(), &AttributeListEntryLayout::recordLength, length);
        storeField(e.data(), &AttributeListEntryLayout::nameOffset, 26);
        storeField(e.data(), &AttributeListEntryLayout::startVcn, vcn);
        // The low 48 bits are the record number and the top 16 its sequence number. The lookups
        // below must answer the record number alone.
        storeField(e.data(), &AttributeListEntryLayout::baseReference, record | (u64(1) << 48));
        storeField(e.data(), &AttributeListEntryLayout::attributeId, id);
        return e;
    };
    Bytes list;
    for (const Bytes& e : {entry(0x10, 32, 0, 40, 0), entry(0x80, 32, 0, 41, 3), entry(0x80, 32, 100, 42, 3),
                           entry(0x80, 32, 0, 43, 5)})
        list.insert(list.end(), e.begin(), e.end());
    BoundedArray<AttributeListEntry> entries;
    ASSERT_TRUE(AttributeList::parse(list.data(), list.size(), entries));
    ASSERT_EQ(entries.count(), 4u);

    Bytes attr = resident(kAttrAttributeList, u32(list.size()));
    // The value starts behind the 24-byte resident header.
    std::copy(list.begin(), list.end(), attr.begin() + 24);
    AttributeList parsed(attr.data(), {});
    ASSERT_TRUE(parsed.valid());
    // An id of 0 matches any attribute, so the first 0x80 entry that starts at cluster 0 wins; id
    // 5 picks the later one. Start 100 finds the continuation in record 42, and 0 means that there
    // is no entry.
    EXPECT_EQ(parsed.recordFor(0x80, 0, 0), 41u);
    EXPECT_EQ(parsed.recordFor(0x80, 0, 5), 43u);
    EXPECT_EQ(parsed.recordFor(0x80, 100, 0), 42u);
    EXPECT_EQ(parsed.recordFor(0xB0, 0, 0), 0u);

    // The second entry starts at 32 of 128 bytes, so 96 are left and 112 runs past the end. 26 is
    // the size of an entry's fixed part.
    const struct {
        const char* what;
        u16 length;
    } damaged[] = {{"length 0", 0}, {"below 26", 24}, {"past the list", 112}};
    for (const auto& d : damaged) {
        Bytes l = list;
        storeField(l.data() + 32, &AttributeListEntryLayout::recordLength, d.length);
        BoundedArray<AttributeListEntry> out;
        EXPECT_FALSE(AttributeList::parse(l.data(), l.size(), out)) << d.what;
        // Entries in front of the damage stay in the array, so a caller must go by the result and
        // not by the count.
        EXPECT_EQ(out.count(), 1u) << d.what;
    }
    Bytes named = list;
    storeField(named.data(), &AttributeListEntryLayout::nameLength, 20); // a name of 20 units at offset 26 runs past the 32-byte entry
    BoundedArray<AttributeListEntry> out;
    EXPECT_FALSE(AttributeList::parse(named.data(), named.size(), out));
}

TEST(BoundedArray, EditsAndBounds) {
    BoundedArray<u64> a;
    for (u64 v : {1, 2, 4}) ASSERT_TRUE(a.append(v));
    // The steps go from 1,2,4 to 1,2,3,4 and, with an insert right at the end, to 1,2,3,4,5. Index
    // 9 would leave a gap and is refused. Removing the first leaves 2,3,4,5, in which index 4 is
    // already outside.
    EXPECT_TRUE(a.insertAt(2, 3));
    EXPECT_TRUE(a.insertAt(4, 5));
    EXPECT_FALSE(a.insertAt(9, 0));
    EXPECT_TRUE(a.removeAt(0));
    EXPECT_FALSE(a.removeAt(4));
    ASSERT_EQ(a.count(), 4u);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(a.at(i), i + 2);
    EXPECT_FALSE(a.resize(0x40000000)); // 8 GiB of elements
    // A refused resize keeps the elements as they were.
    EXPECT_EQ(a.count(), 4u);
}

TEST(BoundedArrayDeathTest, IndexPastTheEndEndsTheProcess) {
    BoundedArray<u64> a;
    ASSERT_TRUE(a.resize(3));
    // The access runs in a child process, so the test itself survives the exit. Index 3 is the
    // first one outside an array of three.
    EXPECT_EXIT(a.at(3), ::testing::ExitedWithCode(1), "");
}

TEST(FileRecord, ParsesAndSerializesWithTheNextSequenceNumber) {
    Bytes r = blankRecord(1024, 0xFFFF);
    const u32 first = loadField(r.data(), &MftRecordHeader::firstAttribute);
    const Bytes si = resident(0x10, 48, 7), name = resident(0x30, 70, 8);
    // The first attribute overwrites the blank record's end marker, so a new marker and a new used
    // size are set below. The attributes end at 56 + 72 + 96 = 224, which makes 232 bytes in use.
    std::copy(si.begin(), si.end(), r.begin() + first);
    std::copy(name.begin(), name.end(), r.begin() + first + si.size());
    const u32 end = first + u32(si.size() + name.size());
    storeField(r.data() + end, &AttributeHeader::type, kAttrEnd);
    storeField(r.data(), &MftRecordHeader::bytesInUse, end + 8);
    storeField(r.data(), &MftRecordHeader::flags, kRecordInUse);
    Bytes disk = r;
    ASSERT_TRUE(applyFixups(disk.data(), 1024)); // U becomes 1 after 0xFFFF
    ASSERT_EQ(sequenceNumber(disk.data()), 1);
    Bytes parsed = disk;
    Ref<NTFSFileRecord> rec = NTFSFileRecord::parse(parsed.data(), 1024, 5, nullptr);
    ASSERT_TRUE(rec);
    ASSERT_EQ(rec->attributes().size(), 2u);
    EXPECT_TRUE(rec->findAttribute(0x30));
    EXPECT_FALSE(rec->findAttribute(0x80));
    EXPECT_EQ(rec->flags(), kRecordInUse);

    Bytes out(1024);
    ASSERT_TRUE(rec->serialize(out.data(), 1024));
    // The parsed record carried number 1, so writing it has to stamp 2.
    EXPECT_EQ(sequenceNumber(out.data()), 2);
    EXPECT_TRUE(fixupsMatch(out.data(), 1024));
    ASSERT_TRUE(checkAndRestoreFixups(out.data(), 1024));
    // Compares the attributes and the 4-byte type of the end marker, but not the 4 bytes behind
    // it.
    EXPECT_TRUE(std::equal(r.begin() + first, r.begin() + end + 4, out.begin() + first));
    EXPECT_EQ(loadField(out.data(), &MftRecordHeader::bytesInUse), end + 8);
    // 200 bytes cannot hold even the 232 in use, so this must be refused and not cut short.
    Bytes small(200);
    EXPECT_FALSE(rec->serialize(small.data(), u32(small.size())));
}

TEST(FileRecord, DamagedRecordsDoNotParse) {
    const struct {
        const char* what;
        void (*apply)(Bytes&);
    } cases[] = {
        {"magic", [](Bytes& r) { r[0] = 'X'; }},
        {"torn stride", [](Bytes& r) { r[1022] ^= 1; }},
        {"used size past the record", [](Bytes& r) { storeField(r.data(), &MftRecordHeader::bytesInUse, 2000); }},
        {"used size before the end marker", [](Bytes& r) { storeField(r.data(), &MftRecordHeader::bytesInUse, 0x3C); }},
        {"first attribute unaligned", [](Bytes& r) { storeField(r.data(), &MftRecordHeader::firstAttribute, 0x3C); }},
        {"first attribute inside the array", [](Bytes& r) { storeField(r.data(), &MftRecordHeader::firstAttribute, 0x30); }},
    };
    for (const auto& c : cases) {
        Bytes r = blankRecord(1024, 3);
        // Applied before the damage, so each case is a valid stored record with a single change.
        // The header fields changed here are not at a stride end, so the update sequence still
        // matches and the refusal has to come from the field itself.
        ASSERT_TRUE(applyFixups(r.data(), 1024));
        // In this record the first attribute is the end marker at 0x38, 8 bytes long. A used size
        // of 0x3C cuts through it, and the same value as attribute offset is not a multiple of 8.
        c.apply(r);
        EXPECT_FALSE(NTFSFileRecord::parse(r.data(), 1024, 9, nullptr)) << c.what;
    }
}
