#pragma once
// Whole host files read and written by tests.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/core/Types.h"

namespace testkit {

// The file's bytes; empty when it cannot be read.
std::string readFile(const std::string& path);
std::vector<u8> readFileBytes(const std::string& path);

// Creates or replaces the file with the bytes; false on failure.
[[nodiscard]] bool writeFile(const std::string& path, const void* data, size_t size);
[[nodiscard]] inline bool writeFile(const std::string& path, std::string_view bytes) {
    return writeFile(path, bytes.data(), bytes.size());
}
[[nodiscard]] inline bool writeFile(const std::string& path, std::span<const u8> bytes) {
    return writeFile(path, bytes.data(), bytes.size());
}

}  // namespace testkit
