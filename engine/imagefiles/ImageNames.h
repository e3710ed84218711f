#pragma once
// Names of image files: the part files of a split file, the image directory of an image,
// and the check that a name read from a medium (header, stream descriptor, listing) is a
// plain name that stays inside the folder it is joined to.
#include "runtime/core/String.h"

namespace imagenames {

constexpr u32 kMaxNameBytes = 255;

// Part 0 is the base itself; part k >= 1 is base + "." + k in lowercase hexadecimal.
[[nodiscard]] Ref<String> partName(const Ref<String>& base, u32 k);
// Not empty, at most 255 bytes, no '/', '\\', NUL or control character, not "." or "..".
[[nodiscard]] bool isPlainName(std::string_view name);
[[nodiscard]] inline bool isPlainName(const Ref<String>& name) { return name && isPlainName(sv(name)); }
// The image name of an image directory "N.img"; null when the name lacks the suffix or
// N is not a plain name.
[[nodiscard]] Ref<String> imageNameOf(std::string_view directoryName);

}  // namespace imagenames
