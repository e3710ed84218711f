/*
 * Checks names and converts names and times between the driver's forms and those of NTFS.
 */
#include "filesystems/ntfs/driver/NtfsNames.h"

#include "engine/base/DateTime.h"

namespace {

constexpr u64 kSecondsFrom1601To1970 = 11644473600ull;
constexpr u64 kTicksPerSecond = 10000000ull;
constexpr size_t kMaxNameLength = 255;

} // namespace

[[nodiscard]] bool isValidNtfsName(const Ref<String>& name) {
    if (!name || name->empty() || name->length() > kMaxNameLength) return false;
    if (name->equals(".") || name->equals("..")) return false;
    // The cast to u8 keeps bytes from 0x80 up from turning negative and being refused as control
    // characters.
    for (const char c : name->view())
        if (u8(c) < 0x20 || std::string_view("/\\:*?\"|<>").find(c) != std::string_view::npos) return false;
    return true;
}

[[nodiscard]] u64 ntfsTimeNow() {
    const s64 now = DateTime::currentSeconds();
    // A clock before 1970 counts as 1970 itself.
    return (u64(now < 0 ? 0 : now) + kSecondsFrom1601To1970) * kTicksPerSecond;
}

[[nodiscard]] u64 ntfsTimeToDateTime(u64 ntfsTime) {
    // Signed, because times before 1970 give negative seconds: an NTFS time of 0 becomes
    // -11644473600.
    const s64 seconds = s64(ntfsTime / kTicksPerSecond) - s64(kSecondsFrom1601To1970);
    return DateTime::fromSeconds(seconds)->packed();
}

std::vector<u16> toUnits(const Ref<String>& name) {
    std::vector<u16> units;
    // A null name gives no units, the same as an empty one.
    if (name)
        for (const char c : name->view()) units.push_back(u8(c));
    return units;
}
