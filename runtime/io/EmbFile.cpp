/*
 * Maps a resource name to a plain file name inside embDir() and serves the file's bytes from
 * memory. open() and exists() both go through hostPathOf(), where an empty result means a refused
 * name.
 */
#include "runtime/io/EmbFile.h"

#include <cstring>
#include <sys/stat.h>

#include "runtime/io/File.h"
#include "runtime/io/RuntimeConfig.h"

namespace {
constexpr std::string_view kPrefix = "/emb/";

std::string hostPathOf(std::string_view name) {
    const std::string file = EmbFile::fileName(name);
    return file.empty() ? std::string() : RuntimeConfig::current()->embDir() + "/" + file;
}
}  // namespace

bool EmbFile::isEmbeddedName(std::string_view name) {
    return name.substr(0, kPrefix.size()) == kPrefix || name.empty() || name[0] != '/';
}

std::string EmbFile::fileName(std::string_view name) {
    if (name.substr(0, kPrefix.size()) == kPrefix) name.remove_prefix(kPrefix.size());
    // A slash or ".." could lead out of the folder, and a NUL would end the host path early, so
    // "a\0b" would open "a".
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return {};
    return std::string(name);
}

Ref<EmbFile> EmbFile::open(std::string_view name) {
    const std::string host = hostPathOf(name);
    std::string bytes;
    if (host.empty() || !File::readHostFile(host, bytes, kMaxSize)) return nullptr;
    return Ref<EmbFile>(new EmbFile(String::create(bytes)));
}

bool EmbFile::exists(std::string_view name) {
    const std::string host = hostPathOf(name);
    struct stat st {};
    return !host.empty() && ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

u32 EmbFile::read(void* p, u32 n) {
    // seek() accepts positions past the end; without the test, size 10 less position 12 would wrap
    // to a huge count.
    const u32 left = pos_ < size() ? size() - pos_ : 0;
    const u32 k = std::min(n, left);
    if (k) std::memcpy(p, data() + pos_, k);
    pos_ += k;
    return k;
}
