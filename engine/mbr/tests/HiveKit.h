#pragma once
// Registry hives for the boot-configuration tests: a minimal hive written here (the base
// block, one bin with the root key and its security cell), filled with keys and values
// by hivexsh, read back with hivexget and validated with hivexml.
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "runtime/core/Mem.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/HostFiles.h"
#include "runtime/testkit/TempDir.h"

namespace hivetest {

using Bytes = std::vector<u8>;

inline Bytes minimalHive() {
    Bytes h(8192, 0);
    // Base block.
    Mem::copy(h.data(), "regf", 4);
    putLe32(&h[4], 1);        // sequence numbers, equal: the hive is clean
    putLe32(&h[8], 1);
    putLe32(&h[0x14], 1);     // version 1.3
    putLe32(&h[0x18], 3);
    putLe32(&h[0x20], 1);     // direct memory load format
    putLe32(&h[0x24], 0x20);  // root key cell
    putLe32(&h[0x28], 4096);  // bins
    putLe32(&h[0x2C], 1);
    u32 sum = 0;
    for (size_t i = 0; i < 0x1FC; i += 4) sum ^= le32(&h[i]);
    putLe32(&h[0x1FC], sum);
    // The bin.
    u8* bin = &h[4096];
    Mem::copy(bin, "hbin", 4);
    putLe32(bin + 8, 4096);
    // Root key "ROOT" at 0x20: 0x50 bytes of key record, cell of 0x58.
    constexpr u32 kKey = 0x20, kKeyCell = 0x58, kSecurity = kKey + kKeyCell, kSecurityCell = 0x28;
    putLe32(bin + kKey, u32(-s32(kKeyCell)));
    u8* nk = bin + kKey + 4;
    Mem::copy(nk, "nk", 2);
    putLe16(nk + 2, 0x2C);  // root key, ASCII name
    for (u32 at : {0x10u, 0x1Cu, 0x20u, 0x28u, 0x30u}) putLe32(nk + at, 0xFFFFFFFF);
    putLe32(nk + 0x2C, kSecurity);
    putLe16(nk + 0x48, 4);
    Mem::copy(nk + 0x4C, "ROOT", 4);
    // Security cell: linked to itself, a descriptor without owner or lists.
    putLe32(bin + kSecurity, u32(-s32(kSecurityCell)));
    u8* sk = bin + kSecurity + 4;
    Mem::copy(sk, "sk", 2);
    putLe32(sk + 4, kSecurity);
    putLe32(sk + 8, kSecurity);
    putLe32(sk + 12, 1);
    putLe32(sk + 16, 20);
    const u8 descriptor[4] = {1, 0, 4, 0x80};
    Mem::copy(sk + 20, descriptor, 4);
    // The rest is one free cell.
    const u32 freeAt = kSecurity + kSecurityCell;
    putLe32(bin + freeAt, 4096 - freeAt);
    return h;
}

using testkit::readFileBytes;
using testkit::writeFile;

// A device element of 88 bytes as hivexsh takes a binary value.
inline std::string deviceElement(u32 signature, u64 offset, u32 kind = 6, u32 style = 1) {
    Bytes d(88, 0);
    putLe32(&d[0x10], kind);
    putLe32(&d[0x18], 0x48);
    putLe64(&d[0x20], offset);
    putLe32(&d[0x34], style);
    putLe32(&d[0x38], signature);
    std::string s = "hex:3:";
    char two[4];
    for (size_t i = 0; i < d.size(); ++i) {
        std::snprintf(two, sizeof two, "%02x", d[i]);
        s += (i ? "," : "") + std::string(two);
    }
    return s;
}

// Fields of an element value read back.
struct Element {
    u32 kind = 0, style = 0, signature = 0;
    u64 offset = 0;
    bool operator==(const Element&) const = default;
};

struct ElementValue {
    std::string key;  // below the root, '\'-separated
    std::string data; // as deviceElement gives it, or any hivexsh value
};

// A hive at path with a value "Element" in each key (keys made as needed). A value of
// bulk is put in front of them when given, which makes hivex open a larger bin.
inline bool buildHive(const std::string& path, const std::vector<ElementValue>& elements, const std::string& bulk = "") {
    if (!writeFile(path, minimalHive())) return false;
    std::string script;
    std::set<std::string> made;
    if (!bulk.empty()) script += "setval 1\nBulk\n" + bulk + "\n";
    for (const ElementValue& e : elements) {
        script += "cd \\\n";
        size_t from = 0;
        while (from <= e.key.size()) {
            const size_t to = e.key.find('\\', from);
            const std::string part = e.key.substr(from, to == std::string::npos ? std::string::npos : to - from);
            if (made.insert(e.key.substr(0, to)).second) script += "add " + part + "\n";
            script += "cd " + part + "\n";
            if (to == std::string::npos) break;
            from = to + 1;
        }
        script += "setval 1\nElement\n" + e.data + "\n";
    }
    script += "commit\n";
    testkit::CommandOptions o;
    o.input = script;
    const testkit::CommandResult r = testkit::runTool({"hivexsh", "-w", path}, o);
    if (!r.ok()) ADD_FAILURE() << r.describe();
    return r.ok();
}

inline Element readElement(const std::string& path, const std::string& key) {
    const testkit::CommandResult r = testkit::runTool({"hivexget", path, "\\" + key, "Element"});
    EXPECT_TRUE(r.ok()) << r.describe();
    Element e;
    if (r.out.size() < 0x3C) {
        ADD_FAILURE() << key << ": value of " << r.out.size() << " bytes";
        return e;
    }
    const u8* d = reinterpret_cast<const u8*>(r.out.data());
    e.kind = le32(d + 0x10);
    e.offset = le64(d + 0x20);
    e.style = le32(d + 0x34);
    e.signature = le32(d + 0x38);
    return e;
}

// hivexml reads the whole hive without complaint.
inline bool hiveValid(const std::string& path) {
    const testkit::CommandResult r = testkit::runTool({"hivexml", path});
    return r.ok() && r.out.find("<hive>") != std::string::npos;
}

}  // namespace hivetest
