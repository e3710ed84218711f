// Reading the host description (see W32Host.h for the form).
#include <set>

#include "runtime/blockdev/BlockDevLog.h"
#include "runtime/io/IniFile.h"
#include "runtime/winhost/W32Host.h"

namespace {

std::string text(const IniSection& s, std::string_view key, std::string_view fallback = "") {
    const Ref<String> v = s.value(key);
    return v ? v->str() : std::string(fallback);
}

// Leaves out untouched when the key is absent or its value is not a number, so the caller's
// default survives. An absent key fails only if required, while a malformed value fails in either
// case. A leading "0x" selects hexadecimal.
bool number(const IniSection& s, std::string_view key, u64& out, bool required) {
    const Ref<String> v = s.value(key);
    if (!v) return !required;
    bool ok = false;
    const u64 n = v->startsWith("0x") ? v->toU64(&ok, true) : v->toU64(&ok);
    if (!ok) {
        blockDevLog("W32 host description: not a number", std::string(key) + " = " + v->str());
        return false;
    }
    out = n;
    return true;
}

// A malformed value is logged by number and counts as off; it does not refuse the description.
bool flag(const IniSection& s, std::string_view key) {
    u64 v = 0;
    return number(s, key, v, false) && v != 0;
}

bool u32Field(const IniSection& s, std::string_view key, u32& out, bool required) {
    // Starting from the current value lets an absent optional key write the default back, such as
    // 512 for sectorSize. Reading into 64 bits first allows values above 32 bits to be refused
    // rather than cut off.
    u64 v = out;
    if (!number(s, key, v, required) || v > 0xFFFFFFFFu) return false;
    out = static_cast<u32>(v);
    return true;
}

// Returns the letter in upper case, or 0 for anything but a single ASCII letter: "d" gives 'D',
// while "D:" and "" give 0.
char letterOf(const std::string& t) {
    if (t.size() != 1) return 0;
    const char c = t[0] >= 'a' && t[0] <= 'z' ? static_cast<char>(t[0] - 'a' + 'A') : t[0];
    return c >= 'A' && c <= 'Z' ? c : 0;
}

// "disk:start:count" items separated by blanks.
bool parsePieces(const std::string& t, std::vector<W32HostPiece>& out) {
    size_t at = 0;
    while (at < t.size()) {
        while (at < t.size() && t[at] == ' ') ++at;
        if (at == t.size()) break;
        size_t end = t.find(' ', at);
        if (end == std::string::npos) end = t.size();
        const std::string item = t.substr(at, end - at);
        at = end;
        // For "0:2048:8192" a is 1 and b is 6, so the parts are "0", "2048" (four characters from
        // index 2) and "8192". With no first colon the second search starts at npos and finds
        // nothing either.
        const size_t a = item.find(':'), b = item.find(':', a == std::string::npos ? a : a + 1);
        if (a == std::string::npos || b == std::string::npos) return false;
        bool ok1 = false, ok2 = false, ok3 = false;
        const u64 disk = str(item.substr(0, a))->toU64(&ok1);
        const u64 start = str(item.substr(a + 1, b - a - 1))->toU64(&ok2);
        const u64 count = str(item.substr(b + 1))->toU64(&ok3);
        // The sum wraps below start when the piece would run past the 64-bit range, so later code
        // can form start + count without overflow. Pieces of zero sectors are refused too.
        if (!ok1 || !ok2 || !ok3 || disk > 0xFFFFFFFFu || count == 0 || start + count < start) return false;
        out.push_back({static_cast<u32>(disk), start, count});
    }
    // A volume needs at least one piece, so empty or blank text fails.
    return !out.empty();
}

bool parseDisk(const IniSection& s, const std::string& baseDir, W32HostDescription& out) {
    W32HostDiskInfo d;
    d.path = text(s, "path");
    // The empty path is refused here, before its first character is read below.
    if (!u32Field(s, "number", d.number, true) || d.path.empty()) {
        blockDevLog("W32 host description: disk without number or path", d.path);
        return false;
    }
    // Only a leading '/' marks a path as absolute. With the folder "/t", "disk0.img" becomes
    // "/t/disk0.img".
    if (d.path[0] != '/') d.path = baseDir + "/" + d.path;
    d.model = text(s, "model");
    d.serial = text(s, "serial");
    d.vendor = text(s, "vendor");
    d.revision = text(s, "revision");
    d.controller = text(s, "controller");
    d.channel = text(s, "channel", "0");
    d.device = text(s, "device", "0");
    d.unit = text(s, "unit", "0");
    if (!u32Field(s, "sectorSize", d.sectorSize, false) || (d.sectorSize != 512 && d.sectorSize != 4096)) {
        blockDevLog("W32 host description: sector size not 512 or 4096", d.path);
        return false;
    }
    // Volume pieces name their disk by number, so a number used twice would leave it unclear which
    // disk is meant.
    for (const W32HostDiskInfo& other : out.disks) {
        if (other.number == d.number) {
            blockDevLog("W32 host description: disk number twice", std::to_string(d.number));
            return false;
        }
    }
    out.disks.push_back(std::move(d));
    return true;
}

// Adds the volume to out only once every field has passed. Whether its disks exist is left to
// parse, as a volume may come before them in the text.
bool parseVolume(const IniSection& s, W32HostDescription& out) {
    W32HostVolumeInfo v;
    v.letter = letterOf(text(s, "letter"));
    if (!v.letter || !parsePieces(text(s, "pieces"), v.pieces)) {
        blockDevLog("W32 host description: volume without letter or pieces", text(s, "letter"));
        return false;
    }
    v.label = text(s, "label");
    v.fileSystem = text(s, "fs");
    // All three are optional: absent keys leave drive type 3 and both sizes 0.
    if (!u32Field(s, "type", v.driveType, false) || !u32Field(s, "freeMB", v.freeMB, false) ||
        !u32Field(s, "totalMB", v.totalMB, false))
        return false;
    v.lockFails = flag(s, "lockFails");
    v.snapshotFails = flag(s, "snapshotFails");
    v.mountFails = flag(s, "mountFails");
    // Letters are already in upper case here, so "d" and "D" clash.
    for (const W32HostVolumeInfo& other : out.volumes) {
        if (other.letter == v.letter) {
            blockDevLog("W32 host description: drive letter twice", std::string(1, v.letter));
            return false;
        }
    }
    out.volumes.push_back(std::move(v));
    return true;
}

}  // namespace

// Clears out first, so nothing of an earlier description remains. After a false return out may
// hold the sections read so far and must not be used.
bool W32HostDescription::parse(std::string_view iniText, const std::string& baseDir, W32HostDescription& out) {
    out = W32HostDescription{};
    const Ref<IniFile> ini = IniFile::parse(iniText);
    for (const Ref<IniSection>& s : *ini->sections()) {
        const std::string_view name = sv(s->name());
        if (s->name()->equalsIgnoreCase("host")) {
            // A host section without a system key means C, but a key that is not a single letter
            // refuses the description.
            const char sys = letterOf(text(*s, "system", "C"));
            if (!sys) return false;
            out.systemLetter = sys;
            out.windowServer = flag(*s, "windowServer");
        } else if (s->name()->equalsIgnoreCase("disk")) {
            if (!parseDisk(*s, baseDir, out)) return false;
        } else if (s->name()->equalsIgnoreCase("volume")) {
            if (!parseVolume(*s, out)) return false;
        } else {
            // An unknown section is logged and skipped; the rest is still read.
            blockDevLog("W32 host description: unknown section", name);
        }
    }
    // Checked after all sections are read, so the order of disks and volumes in the text does not
    // matter. Only the disk number is tested here, not whether the piece fits inside the disk.
    std::set<u32> numbers;
    for (const W32HostDiskInfo& d : out.disks) numbers.insert(d.number);
    for (const W32HostVolumeInfo& v : out.volumes) {
        for (const W32HostPiece& p : v.pieces) {
            if (!numbers.count(p.disk)) {
                blockDevLog("W32 host description: volume on a disk not described", std::string(1, v.letter));
                return false;
            }
        }
    }
    return true;
}
