/*
 * Reads the PV and CLASS sections of usb.inf into match tables and uses them to start a class
 * driver for an interface. readSection runs entries through parseIdentifier, which yields a value
 * and a mask of bits to ignore, and find compares those with the device's two words. loadDriver
 * first diverts hubs to the built-in driver, then looks up a library, loads it and calls its
 * createService export. The tables are filled only in fromIni, so later lookups take no lock.
 */
#include "usb/core/UsbDriverDatabase.h"

#include <mutex>
#include <string>

#include "runtime/io/StrConv.h"
#include "runtime/ipc/Binary.h"
#include "usb/core/UsbDevice.h"
#include "usb/core/UsbLog.h"

namespace {

constexpr std::string_view kBlanks = " \t\r\n\f";

std::string_view trim(std::string_view s) {
    const size_t a = s.find_first_not_of(kBlanks);
    // Text of blanks alone becomes an empty view, which parseIdentifier then rejects as a missing
    // field.
    if (a == std::string_view::npos) return {};
    return s.substr(a, s.find_last_not_of(kBlanks) - a + 1);
}

// Up to `fields` fields split at ':', each hexadecimal or (where allowed) "*".
// False when a field is missing or not a number: the entry is skipped.
bool parseIdentifier(std::string_view text, u32 fields, bool wildcards, u32& value, u32& mask) {
    // Byte position of each field in the word: PV vendor<<16|product, CLASS class<<16|protocol<<8|subclass.
    static constexpr u32 kPvShift[] = {16, 0};
    static constexpr u32 kClassShift[] = {16, 8, 0};
    value = mask = 0;
    // As a class triple "3:*:1" gives value 0x030001 and mask 0x00FF00; as a vendor pair
    // "1234:abcd" gives value 0x1234ABCD and mask 0.
    for (u32 i = 0; i < fields; ++i) {
        const size_t colon = i + 1 < fields ? text.find(':') : std::string_view::npos;
        const std::string_view field = trim(text.substr(0, colon));
        text = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
        const u32 shift = wildcards ? kClassShift[i] : kPvShift[i];
        const u32 limit = wildcards ? 0xFF : 0xFFFF;
        if (wildcards && field == "*") {
            mask |= 0xFFu << shift;
            continue;
        }
        // Stays false for an empty field, so "12:" is refused instead of being read as product 0.
        bool ok = false;
        const u64 n = field.empty() ? 0 : StrConv::num(field, 16, &ok);
        if (!ok || n > limit) return false;
        value |= static_cast<u32>(n) << shift;
        if (colon == std::string_view::npos && i + 1 < fields) return false;
    }
    return true;
}

Ref<String> firstWord(const Ref<String>& value) {
    std::string_view v = trim(sv(value));
    return String::create(v.substr(0, v.find_first_of(kBlanks)));
}

void readSection(const Ref<IniFile>& ini, const char* name, bool isClass, std::vector<USBDriverDatabase::Entry>& out) {
    Ref<IniSection> section = ini ? ini->section(name) : nullptr;
    if (!section) return;
    // Identifiers from lines without a key wait here until a line with a key names the library,
    // which then serves them all. Those still waiting at the end of the section are dropped.
    std::vector<std::pair<u32, u32>> pending;
    for (size_t i = 0; i < section->entryCount(); ++i) {
        Ref<IniEntry> e = section->entry(i);
        const bool keyless = sv(e->key()).empty();
        u32 value = 0, mask = 0;
        const bool ok = parseIdentifier(keyless ? sv(e->value()) : sv(e->key()), isClass ? 3 : 2, isClass, value, mask);
        if (!ok) {
            usb::logLine(std::string("usb.inf: skipped entry in [") + name + "]: " +
                         std::string(keyless ? sv(e->value()) : sv(e->key())));
            continue;
        }
        pending.emplace_back(value, mask);
        if (keyless) continue;
        Ref<String> library = isClass ? firstWord(e->value()) : e->value();
        for (auto [v, m] : pending) out.push_back({v, m, library});
        pending.clear();
    }
}

// Bits set in the mask are ignored: value 0x030001 with mask 0x00FF00 accepts 0x030201, since the
// only difference, 0x000200, is masked out.
bool matches(const USBDriverDatabase::Entry& e, u32 word) { return ((e.value ^ word) & ~e.mask) == 0; }

}  // namespace

Ref<USBDriverDatabase> USBDriverDatabase::fromIni(const Ref<IniFile>& ini) {
    Ref<USBDriverDatabase> db(new USBDriverDatabase);
    readSection(ini, "PV", false, db->pv_);
    readSection(ini, "CLASS", true, db->class_);
    return db;
}

Ref<USBDriverDatabase> USBDriverDatabase::instance() {
    // Built once per loaded library; two hubs enumerating at once still build one.
    static Ref<USBDriverDatabase> db;
    static std::once_flag once;
    std::call_once(once, [] { db = fromIni(IniFile::create("usb.inf")); });
    return db;
}

Ref<String> USBDriverDatabase::find(u32 identifier, u32 classWord) const {
    Ref<String> library;
    // The first match in file order wins, so a narrow entry must stand before a wildcard that
    // covers it. A hit here is only the fallback for the class table below.
    for (const Entry& e : pv_) {
        if (matches(e, identifier)) {
            library = e.library;
            break;
        }
    }
    for (const Entry& e : class_) {
        if (matches(e, classWord)) return e.library;
    }
    return library;
}

u32 USBDriverDatabase::loadDriver(Ref<USBDeviceInt> device, u32 interfaceIndex, void* classDescriptor,
                                  u32 classDescriptorLength, u32 identifier, u32 classWord) {
    // Class 9 with protocol byte 0 is served by the built-in hub driver whatever its subclass, and
    // usb.inf is not consulted for it.
    if (((classWord >> 16) & 0xFF) == 9 && ((classWord >> 8) & 0xFF) == 0)
        return USBDevice::startHub(device) ? 0 : kHubNotStarted;
    Ref<String> library = find(identifier, classWord);
    usb::logLine("lib = " + std::string(sv(library)));
    if (!library || sv(library).empty()) {
        // The numbers are logged in decimal although usb.inf holds them in hexadecimal: vendor
        // 0x1234 appears as 4660.
        usb::logLine("Could not find a driver for device " + std::to_string(identifier >> 16) + ":" +
                     std::to_string(identifier & 0xFFFF) + " - " + std::to_string((classWord >> 16) & 0xFF) + "/" +
                     std::to_string((classWord >> 8) & 0xFF) + "/" + std::to_string(classWord & 0xFF));
        return kNoDriver;
    }
    Ref<Library> lib = Binary::load(sv(library));
    if (!lib) {
        usb::logLine("Could not load driver for device: " + std::string(sv(library)));
        return kNoDriver;
    }
    // A plug-in must define createService with exactly the signature of USBCreateService, because
    // the cast cannot check it.
    auto entry = reinterpret_cast<USBCreateService>(Binary::info(lib, "createService"));
    if (!entry) {
        usb::logLine("Invalid device driver loaded: " + std::string(sv(library)));
        return kNoDriver;
    }
    usb::logLine(".\\lib.usbstack.driver : 368");
    return entry(device, interfaceIndex, classDescriptor, classDescriptorLength);
}

