/*
 * Replaces unsuitable bytes one for one, so the length is kept but different names can meet: "a:b"
 * and "a/b" both become "a_b". A null name gives an empty string.
 */
#include <string>
#include <string_view>

#include "engine/backup/ImagingCopyTask.h"

namespace {

[[nodiscard]] bool keepsCharacter(u8 c) {
    static constexpr std::string_view kKept = ".$%-_@~`!(){}^#&";
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80) return true;
    return kKept.find(char(c)) != std::string_view::npos;
}

}  // namespace

[[nodiscard]] Ref<String> sanitizeImageName(const Ref<String>& name) {
    std::string out;
    if (name) {
        const std::string_view in = sv(name);
        out.reserve(in.size());
        for (char c : in) out.push_back(keepsCharacter(u8(c)) ? c : '_');
    }
    return String::create(out);
}
