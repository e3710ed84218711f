/*
 * Maps names in the runtime's file system to host paths by cleaning them component by component
 * and prefixing the root, and creates the folders above a host path.
 */
#include "runtime/io/RootPath.h"

#include <cerrno>
#include <sys/stat.h>

#include "runtime/io/RuntimeConfig.h"

std::string RootPath::normalise(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return {};
    std::string out;
    size_t i = 0;
    // The index passes the end after the last component, which stops the loop; "/logs//./x"
    // becomes "logs/x".
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        const std::string_view part = path.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return {};
        if (!out.empty()) out += '/';
        out.append(part);
    }
    return out;
}

std::string RootPath::host(std::string_view path, const std::string& root) {
    const std::string rel = normalise(path);
    if (rel.empty()) return {};
    if (!root.empty() && root.back() == '/') return root + rel;
    return root + "/" + rel;
}

std::string RootPath::host(std::string_view path) { return host(path, RuntimeConfig::current()->root()); }

bool RootPath::makeParents(const std::string& hostPath) {
    // Starting at 1 skips a leading '/'. For "/srv/q/x" this makes "/srv" and then "/srv/q",
    // parents first, but not "x".
    for (size_t i = hostPath.find('/', 1); i != std::string::npos; i = hostPath.find('/', i + 1)) {
        const std::string dir = hostPath.substr(0, i);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}
