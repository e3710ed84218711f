#pragma once
// A runtime configuration of the test's own: root and archive in a fresh temporary
// folder, installed for the test's lifetime and the previous one put back afterwards.
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/io/RuntimeConfig.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/HostFiles.h"
#include "runtime/testkit/TempDir.h"

namespace iotest {

class ScopedRuntime {
public:
    // emb: the archive folder (default: a fresh one beside the root).
    explicit ScopedRuntime(const std::string& extraIni = "", const std::string& embDir = "")
        : previous_(RuntimeConfig::current()), emb_(embDir.empty() ? dir_.path() + "/emb" : embDir) {
        const std::string ini = "[runtime]\nroot = " + root() + "\nemb = " + emb_ + "\n" + extraIni;
        RuntimeConfig::install(RuntimeConfig::fromText(ini, dir_.path(), [](const char*) -> const char* { return nullptr; }));
        std::filesystem::create_directories(root());
        std::filesystem::create_directories(emb());
    }
    ~ScopedRuntime() { RuntimeConfig::install(previous_); }

    std::string root() const { return dir_.path() + "/root"; }
    const std::string& emb() const { return emb_; }
    const std::string& dir() const { return dir_.path(); }

private:
    testkit::TempDir dir_;
    Ref<RuntimeConfig> previous_;
    std::string emb_;
};

using testkit::readFile;
using testkit::writeFile;

}  // namespace iotest
