/*
 * Opens and creates split files through the part host: paths pass through hostPath before a stream
 * gets them, while makeFolders receives the path unmapped and runs before a new file is created.
 */
#include "engine/imagefiles/FSImageAccessor.h"

#include <string>

Ref<InFilterBase> SplitFileAccessor::openRead(const Ref<String>& path) {
    return SplitInStrm::open(host_, hostPath(path));
}

Ref<SplitInStrm> SplitFileAccessor::openReadLength(const Ref<String>& path, u64 length) {
    return SplitInStrm::open(host_, hostPath(path), length);
}

Ref<OutFilterBase> SplitFileAccessor::create(const Ref<String>& path, u32 partSize, u32) {
    if (!path || !makeFolders(path)) return nullptr;
    return SplitOutStrm::create(host_, hostPath(path), partSize);
}

// A null string counts as empty and the separator is still written: folder "a/" with name "/b"
// gives "a/b", and a null folder gives "/b".
Ref<String> SplitFileAccessor::joinWith(char separator, const Ref<String>& folder, const Ref<String>& name) {
    std::string_view f = folder ? sv(folder) : std::string_view{};
    std::string_view n = name ? sv(name) : std::string_view{};
    while (!f.empty() && f.back() == separator) f.remove_suffix(1);
    while (!n.empty() && n.front() == separator) n.remove_prefix(1);
    std::string s(f);
    s += separator;
    s += n;
    return String::create(s);
}
