/*
 * Reads and writes whole host files in binary mode, so bytes pass unchanged; a file that fails to
 * open reads as empty.
 */
#include "runtime/testkit/HostFiles.h"

#include <fstream>
#include <iterator>

namespace testkit {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<u8> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

bool writeFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the buffer, so a late write error shows in fail() below.
    out.close();
    return !out.fail();
}

}  // namespace testkit
