// The library exports its API only: the factory, the copier's and the marker class's
// symbols, and the type information of the interfaces they derive from.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "runtime/testkit/TestKit.h"

namespace {

std::string libraryPath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "lib.fanvor.so").string();
}

bool allowed(const std::string& name) {
    static const char* const kLinker[] = {"_edata", "_end", "__bss_start", "_init", "_fini"};
    for (const char* l : kLinker) {
        if (name == l) return true;
    }
    static const char* const kOwn[] = {"CopierMult::", "Fanvor::", "virtual thunk to Fanvor::"};
    for (const char* o : kOwn) {
        if (name.rfind(o, 0) == 0) return true;
    }
    static const char* const kTypes[] = {"CopierMult", "CopierMultConfig", "Fanvor", "CopyTask", "Exec"};
    for (const char* prefix : {"typeinfo for ", "typeinfo name for ", "vtable for ", "VTT for "}) {
        for (const char* t : kTypes) {
            if (name == std::string(prefix) + t) return true;
        }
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
