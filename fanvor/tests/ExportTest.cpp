// The library exports its API only: the factory, the copier's and the marker class's
// symbols, and the type information of the interfaces they derive from.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "runtime/testkit/Fixtures.h"

namespace {

std::string libraryPath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "lib.fanvor.so").string();
}

// The library's own classes and functions, which must stay inside it.
bool internal(const std::string& name) {
    static const char* const kInternal[] = {"CopierMultImpl", "BlockWorker", "CopyWorker", "VerifyWorker", "RunGate",
                                            "BlockBuffers", "BufferIo", "ErrorMap", "bisectChunk", "recoverChunk",
                                            "JobResult", "RecoveryRules"};
    for (const char* i : kInternal) {
        if (name.find(i) != std::string::npos) return true;
    }
    return false;
}

bool allowed(const std::string& name) {
    static const char* const kLinker[] = {"_edata", "_end", "__bss_start", "_init", "_fini"};
    for (const char* l : kLinker) {
        if (name == l) return true;
    }
    if (internal(name)) return false;
    static const char* const kOwn[] = {"CopierMult::", "Fanvor::", "virtual thunk to Fanvor::"};
    for (const char* o : kOwn) {
        if (name.rfind(o, 0) == 0) return true;
    }
    // Type information of the interfaces the API derives from (and, in a sanitizer
    // build, of the runtime classes it checks) is shared with the callers.
    for (const char* prefix : {"typeinfo for ", "typeinfo name for ", "vtable for ", "VTT for "}) {
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

TEST(Exports, OnlyTheApiIsExported) {
    const testkit::CommandResult nm = testkit::runTool({"nm", "-DC", "--defined-only", libraryPath()});
    ASSERT_TRUE(nm.ok()) << nm.describe();
    std::istringstream lines(nm.out);
    std::string line;
    bool factory = false;
    while (std::getline(lines, line)) {
        // "address type name"
        const size_t type = line.find(' ');
        ASSERT_NE(type, std::string::npos) << line;
        const std::string name = line.substr(type + 3);
        EXPECT_TRUE(allowed(name)) << line;
        factory = factory || name.rfind("CopierMult::create(", 0) == 0;
    }
    EXPECT_TRUE(factory) << nm.out;
}

}  // namespace
