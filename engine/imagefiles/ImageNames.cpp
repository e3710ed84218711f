/*
 * Builds and checks names by looking at their bytes alone, without touching a medium; imageNameOf
 * strips the suffix and puts the rest through isPlainName.
 */
#include "engine/imagefiles/ImageNames.h"

namespace imagenames {

[[nodiscard]] Ref<String> partName(const Ref<String>& base, u32 k) {
    if (k == 0) return base;
    std::string s(sv(base));
    s += '.';
    // Part 26 of "disk" becomes "disk.1a".
    s += sv(String::fromHex(k, 1, true));
    return String::create(s);
}

[[nodiscard]] bool isPlainName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") return false;
    for (char c : name) {
        // As a signed char, a UTF-8 byte from 0x80 up would be negative and be refused as a
        // control character.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

[[nodiscard]] Ref<String> imageNameOf(std::string_view directoryName) {
    constexpr std::string_view kSuffix = ".img";
    // Equal length is refused too, as ".img" alone would leave an empty name.
    if (directoryName.size() <= kSuffix.size()) return nullptr;
    if (directoryName.substr(directoryName.size() - kSuffix.size()) != kSuffix) return nullptr;
    const std::string_view name = directoryName.substr(0, directoryName.size() - kSuffix.size());
    return isPlainName(name) ? String::create(name) : nullptr;
}

}  // namespace imagenames
