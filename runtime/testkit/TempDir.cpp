/*
 * Creates a uniquely named folder with mkdtemp and removes it on destruction; if creation fails,
 * the path stays empty and nothing is removed.
 */
#include <stdlib.h>

#include <filesystem>

#include "runtime/testkit/TempDir.h"

namespace testkit {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vtest.XXXXXX").string();
    char* p = mkdtemp(tmpl.data());
    path_ = p ? p : "";
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace testkit
