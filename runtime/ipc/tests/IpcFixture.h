#pragma once
// A private runtime root per test (so parallel test runs never meet), and the peer
// program of the cross-process tests, ended when the test ends.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/io/RuntimeConfig.h"
#include "runtime/ipc/Binary.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

class IpcTest : public ::testing::Test {
protected:
    static constexpr u64 kPatience = 10000;  // ms; a bound on every wait, never reached when all is well

    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        // The programs this test starts inherit the root through the environment.
        const std::string root = dir_.path() + "/root";
        setenv("QUENDA_ROOT", root.c_str(), 1);
        setenv("IPC_TEST_PARENT", std::to_string(getpid()).c_str(), 1);
        RuntimeConfig::install(RuntimeConfig::fromText("[runtime]\nroot = " + root + "\n", dir_.path(),
                                                       [](const char* n) { return getenv(n); }));
        ASSERT_EQ(RuntimeConfig::current()->root(), root);
    }
    void TearDown() override { stopPeers(); }
    void stopPeers() {
        for (auto& p : peers_) {
            p->kill();
            p->wait(kPatience);
        }
        peers_.clear();
    }

    static std::vector<Ref<String>> strings(std::initializer_list<std::string> args) {
        std::vector<Ref<String>> out;
        for (const auto& a : args) out.push_back(String::create(a));
        return out;
    }
    // Starts the peer program with these arguments; it is ended at the end of the test.
    Ref<Binary> startPeer(std::initializer_list<std::string> args) { return startProgram("ipc_test_peer", args); }
    Ref<Binary> startProgram(const char* name, std::initializer_list<std::string> args) {
        auto list = strings(args);
        Ref<Binary> b = Binary::create(name, 10, list.data(), static_cast<u32>(list.size()));
        if (b) peers_.push_back(b);
        return b;
    }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    testkit::TempDir dir_;
    std::vector<Ref<Binary>> peers_;
};
