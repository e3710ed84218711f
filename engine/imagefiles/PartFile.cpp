/*
 * Creates a file together with its missing folders, using only the open() and createIn() of the
 * concrete host. create() tries a plain open first, so an existing file keeps its contents.
 */
#include "engine/imagefiles/PartFile.h"

bool FolderPartHost::makeFolders(const Ref<String>& path) {
    const std::string_view p = sv(path);
    size_t from = rootEnd(p);
    if (from == std::string_view::npos) return true;
    // For "/a/b/f" with rootEnd 0 this creates "a" in "" and then "b" in "/a"; "f" has no
    // separator after it and is left to create(). The sep > begin test skips the empty element of
    // a doubled separator.
    for (size_t sep = p.find(separator_, from + 1); sep != std::string_view::npos; sep = p.find(separator_, sep + 1)) {
        const size_t begin = from + 1;
        if (sep > begin && !createIn(p.substr(0, from), p.substr(begin, sep - begin), kFolder)) return false;
        from = sep;
    }
    return true;
}

Ref<PartFile> FolderPartHost::create(const Ref<String>& path) {
    if (Ref<PartFile> f = open(path, true)) return f;
    const std::string_view p = sv(path);
    const size_t last = p.rfind(separator_);
    // A path that ends in a separator names no file and is refused before any folder is made.
    if (last == std::string_view::npos || last + 1 >= p.size() || !makeFolders(path)) return nullptr;
    if (!createIn(p.substr(0, last), p.substr(last + 1), kFile)) return nullptr;
    return open(path, true);
}
