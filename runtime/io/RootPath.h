#pragma once
// Paths of the runtime's file system, rooted in the runtime root directory (the
// configuration's root): "/logs/x" and "logs/x" both name <root>/logs/x.
//
// A path is refused (empty result) when it has a ".." component, holds a NUL byte or
// names nothing ("", "/", only "." components). "." and empty components are dropped.
// So no path of the runtime's file system reaches outside the root.
#include <string>
#include <string_view>

#include "runtime/core/Types.h"

class QRT_API RootPath {
public:
    // Host path under the configured root; empty when refused.
    static std::string host(std::string_view path);
    // Host path under the given root directory; empty when refused.
    static std::string host(std::string_view path, const std::string& root);
    // The path's components joined by '/', without a leading '/'; empty when refused.
    static std::string normalise(std::string_view path);
    // Creates the missing folders leading to hostPath's last component (for files the
    // runtime creates under the root). False when one cannot be made.
    static bool makeParents(const std::string& hostPath);
};
