#pragma once
// Test kit: temporary folders and sparse image files for tests; running outside
// programs (Command.h) and building or checking fixtures with the real tools
// (Fixtures.h).
#include <string>

#include "runtime/testkit/Command.h"
#include "runtime/testkit/Fixtures.h"

namespace testkit {

// A fresh folder under the system's temporary directory, removed with its contents when
// the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Creates (or truncates) a sparse file of the given size; false on failure.
bool makeSparseFile(const std::string& path, unsigned long long bytes);

}  // namespace testkit
