// The program loader: programs of the build started by name with their arguments,
// with and without waiting; libraries loaded by name; a program that returned from
// main lives on while its threads run.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "runtime/core/Thread.h"
#include "runtime/ipc/Chn.h"
#include "runtime/ipc/tests/IpcFixture.h"

using BinaryTest = IpcTest;

namespace {
// Splits the file at NUL bytes, with each entry, the last one too, closed by its own NUL. An empty
// argument therefore survives as an empty element: "a", NUL, NUL gives "a" and "".
std::vector<std::string> writtenArgs(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find('\0', start);
        out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}
}  // namespace

TEST_F(BinaryTest, CalledProgramGetsItsArgumentsExactly) {
    const std::string out = file("args.txt");
    // No shell sees these: blanks, quotes, empty and shell syntax arrive unchanged.
    auto args = strings({"args", out, "two words", "", "$(touch x); echo 'q' | cat", "\xE9t\xE9"});
    // The expected result is 40 plus the number of arguments after the output path: four here give
    // 44, and the single one below gives 41. The peer's "args" word and the path are not among the
    // arguments it writes down.
    EXPECT_EQ(Binary::call("ipc_test_peer", 15, args.data(), static_cast<u32>(args.size())), 44);
    EXPECT_EQ(writtenArgs(out),
              (std::vector<std::string>{"two words", "", "$(touch x); echo 'q' | cat", "\xE9t\xE9"}));
    // The ".exe" form of a name finds the same program.
    auto one = strings({"args", out, "1"});
    EXPECT_EQ(Binary::call("ipc_test_peer.exe", 0, one.data(), 3), 41);
}

TEST_F(BinaryTest, StartedProgramRunsWithoutBeingWaitedFor) {
    const std::string out = file("started.txt");
    auto args = strings({"args", out, "20"});
    Ref<Binary> b = Binary::create("ipc_test_peer", 20, args.data(), static_cast<u32>(args.size()));
    ASSERT_TRUE(b);
    EXPECT_GT(b->pid(), 0);
    EXPECT_EQ(b->priority(), 20u);
    // The file is complete once the program has ended, so this wait has to come before the
    // arguments are read back.
    EXPECT_TRUE(b->wait(kPatience));
    EXPECT_FALSE(b->isRunning());
    EXPECT_EQ(writtenArgs(out), std::vector<std::string>{"20"});
}

TEST_F(BinaryTest, ConfiguredProgramFolderComesFirst) {
    const std::string progs = file("progs");
    std::filesystem::create_directories(progs);
    // Remembers where the peer is found without a configured folder. The link made below gives the
    // same program a name that exists in the new folder alone, which shows which folder a lookup
    // used.
    const std::string own = Binary::resolveProgram("ipc_test_peer");
    ASSERT_FALSE(own.empty());
    std::filesystem::create_symlink(own, progs + "/peer.srv");
    EXPECT_TRUE(Binary::resolveProgram("peer.srv").empty());  // not beside the executable
    Binary::setProgramDir(progs);
    EXPECT_EQ(Binary::resolveProgram("peer.srv"), progs + "/peer.srv");
    const std::string out = file("moved.txt");
    auto args = strings({"args", out, "x"});
    EXPECT_EQ(Binary::call("peer.srv", 0, args.data(), 3), 41);
    EXPECT_EQ(Binary::resolveProgram("ipc_test_peer"), own);  // then the executable's folder
    // The setting is not tied to an object and would carry over into later tests, so it is taken
    // back, and the next lookup checks that the link is out of reach again.
    Binary::setProgramDir("");
    EXPECT_TRUE(Binary::resolveProgram("peer.srv").empty());
}

TEST_F(BinaryTest, UnknownOrPathNamesAreRefused) {
    // Covers an unknown name, relative and absolute paths, an empty name and a bare dot. "sh" is
    // there because it is a usual system command: finding it would mean that the search had left
    // the program folders.
    for (const char* name : {"no.such.srv", "../bin/ipc_test_peer", "/bin/true", "", ".", "sh"}) {
        EXPECT_FALSE(Binary::create(name)) << name;
        EXPECT_EQ(Binary::call(name), -1) << name;
    }
}

TEST_F(BinaryTest, LibraryLoadedByNameAndItsFunctionCalled) {
    Ref<Library> lib = Binary::load("ipc_test_plugin");
    ASSERT_TRUE(lib);
    // The lookup gives an untyped address, so the cast must match the function's real signature,
    // int taking int.
    auto* entry = reinterpret_cast<int (*)(int)>(Binary::info(lib, "createService"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(20), 41);
    EXPECT_EQ(Binary::info(lib, "noSuchEntry"), nullptr);
    EXPECT_FALSE(Binary::load("no_such_plugin"));
    EXPECT_FALSE(Binary::load("../ipc_test_plugin"));
}

TEST_F(BinaryTest, ProgramWhoseMainReturnedServesUntilItsThreadsEnd) {
    // -100 marks a call that has not returned. The value is atomic because the runner thread
    // writes it while this thread reads it.
    std::atomic<int> code{-100};
    auto args = strings({"linger", "LINGER0", "7"});
    // Binary::call() returns when the program has ended, so it needs its own thread while this one
    // talks to the program. The lambda refers to args and code, which must outlive the join.
    std::thread runner([&] { code = Binary::call("ipc_test_peer", 0, args.data(), 3); });
    Ref<ChnClient> c = ChnClient::connect("LINGER0", kPatience);
    ASSERT_TRUE(c);
    Ref<OutMsg> m = OutMsg::create();
    m->setCode(5);
    // The answer 6 to code 5 proves that the program still serves requests, not merely that its
    // channel exists.
    Ref<InMsg> r = c->call(m);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code(), 6u);
    EXPECT_EQ(code.load(), -100);  // still running
    m->setCode(0xDEAD);            // the thread's last request
    ASSERT_TRUE(c->call(m));
    runner.join();
    EXPECT_EQ(code.load(), 7);  // ended with main's code once the thread was done
}

TEST(ProgramTest, LiveThreadCountFollowsRuntimeThreads) {
    const u32 before = Thd::liveCount();
    ASSERT_EQ(before, 0u);  // else the wait below would wait for another test's threads
    Ref<Sem> release = Sem::create();
    // The worker blocks on the semaphore and so stays alive until post(). The lambda holds its own
    // reference to it.
    Ref<Thd> t = Thd::spawn("worker", 8, Thd::kDefaultStack, FnExec::create([release] { release->wait(); }));
    ASSERT_TRUE(t);
    EXPECT_EQ(Thd::liveCount(), before + 1);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        Thd::waitForOthers();  // the way Program::finish waits
        done = true;
    });
    // Holds however the threads are scheduled: the worker cannot end before the post() below, so
    // the waiter cannot have got past its wait.
    EXPECT_FALSE(done.load());
    release->post();
    waiter.join();
    EXPECT_TRUE(done.load());
    // The worker must already be off the count when waitForOthers() returns.
    EXPECT_EQ(Thd::liveCount(), before);
}

TEST(ProgramTest, OwnArguments) {
    ASSERT_GE(Program::argCount(), 0u);
    ASSERT_TRUE(Program::arg(0));
    EXPECT_TRUE(Program::arg(0)->endsWith("runtime_ipc_tests"));
    // Argument 0 is the program itself and is not counted, so argCount() is the last valid index
    // and the one after it gives null.
    EXPECT_FALSE(Program::arg(Program::argCount() + 1));
}
