// Channels and messages inside one process: framing, many clients, the connection
// manager's hooks, closing, names and damaged frames.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "runtime/ipc/Chn.h"
#include "runtime/ipc/IpcPaths.h"
#include "runtime/ipc/tests/IpcFixture.h"

namespace {
// Runs servers and clients as threads of one process. Tests send messages through ChnClient to an
// echoServer thread, whose changed code and reversed bytes show that a reply belongs to its
// request. That thread loops until its channel closes, so a test must call close() before joining
// it. RecordingManager notes connection ids under a mutex, as the hooks and the test's checks may
// run on different threads. Raw sockets play the peers that ChnClient cannot: one sending a
// damaged frame and one leaving a stale socket file.
class RecordingManager : public ConMan {
public:
    explicit RecordingManager(bool admit = true) : admit_(admit) {}
    // The id is recorded before the verdict is given, so a refused connection counts in accepted()
    // too.
    bool accept(u32 id) override {
        std::lock_guard<std::mutex> g(m_);
        accepted_.insert(id);
        return admit_;
    }
    void disconnect(u32 id) override {
        std::lock_guard<std::mutex> g(m_);
        gone_.insert(id);
    }
    size_t accepted() {
        std::lock_guard<std::mutex> g(m_);
        return accepted_.size();
    }
    size_t gone() {
        std::lock_guard<std::mutex> g(m_);
        return gone_.size();
    }

private:
    bool admit_;
    std::mutex m_;
    // As sets, these count distinct ids: a repeated hook call for one connection does not raise
    // the size.
    std::set<u32> accepted_, gone_;
};

// Answers each request with code + 1 and its stream reversed, until the channel closes.
std::thread echoServer(Ref<Chn> chn) {
    // The channel is captured by value, so the thread holds its own reference for as long as it
    // runs.
    return std::thread([chn] {
        while (Ref<InMsg> m = chn->receive()) {
            std::vector<u8> bytes(m->size());
            m->read(bytes.data(), bytes.size());
            Ref<OutMsg> r = OutMsg::create();
            r->setCode(m->code() + 1);
            // The test comes before the decrement takes effect in the body, so the unsigned index
            // never wraps there: 3 bytes give 2, 1, 0, and an empty stream gives no pass.
            for (size_t i = bytes.size(); i-- > 0;) r->write(&bytes[i], 1);
            m->reply(r);
        }
    });
}

Ref<OutMsg> message(u32 code, std::string_view text) {
    Ref<OutMsg> m = OutMsg::create();
    m->setCode(code);
    m->write(text.data(), text.size());
    return m;
}

// Takes what lies after the current read position, so fields already read are not included.
std::string rest(InMsg& m) {
    std::string s(m.remaining(), '\0');
    m.read(s.data(), s.size());
    return s;
}

// Waits (bounded) until cond holds.
template <class F>
bool eventually(F cond) {
    // Up to 5000 sleeps of 1 ms, so at least five seconds before giving up. The condition is tried
    // once more afterwards, to count a change during the last sleep.
    for (int i = 0; i < 5000 && !cond(); ++i) usleep(1000);
    return cond();
}
}  // namespace

using ChnTest = IpcTest;

TEST(MsgTest, StreamFieldsRoundTripLittleEndianAndStopAtTheEnd) {
    Ref<OutMsg> out = OutMsg::create();
    out->setCode(0xA1B2C3D4);
    out->writeU64(0x0102030405060708ull);
    out->writeU32(0x11223344);
    out->writeString(std::string_view("a\0b", 3));
    out->writeString(Ref<String>());
    out->writeString("N/A");
    const std::vector<u8>& frame = out->frame();
    // 8 bytes of header, then 8 for the u64, 4 for the u32, and a 4-byte length before each
    // string: 4+3, 4+0 and 4+3. That is 38 in all, with a stream of 30. The first string's prefix
    // is at 8+8+4 = 20.
    ASSERT_EQ(frame.size(), 8u + 8 + 4 + 7 + 4 + 7);
    EXPECT_EQ(frame[0], 0xD4);                      // code word, little-endian
    EXPECT_EQ(frame[4], frame.size() - 8);          // stream length
    EXPECT_EQ(frame[8], 0x08);                      // u64 low byte first
    EXPECT_EQ(frame[20], 3);                        // string length prefix

    Ref<InMsg> in = InMsg::create(out->code(), std::vector<u8>(out->stream(), out->stream() + out->size()));
    u64 a = 0;
    u32 b = 0;
    Ref<String> s1, s2, s3;
    // Fields carry no type in the stream, so they are read in the order they were written.
    ASSERT_TRUE(in->readU64(a) && in->readU32(b) && in->readString(s1) && in->readString(s2) && in->readString(s3));
    EXPECT_EQ(a, 0x0102030405060708ull);
    EXPECT_EQ(b, 0x11223344u);
    EXPECT_EQ(s1->view(), std::string_view("a\0b", 3));
    // A null string is written as length 0 and comes back as an empty String object, not as null.
    EXPECT_TRUE(s2->empty());
    EXPECT_EQ(s3->view(), "N/A");
    EXPECT_FALSE(in->readU32(b));
    EXPECT_FALSE(in->reply(OutMsg::create()));  // not an incoming request

    // A string whose length runs past the stream is refused and consumes nothing.
    std::vector<u8> bad{10, 0, 0, 0, 'x'};
    Ref<InMsg> cut = InMsg::create(0, bad);
    EXPECT_FALSE(cut->readString(s1));
    EXPECT_EQ(cut->remaining(), 5u);
}

TEST_F(ChnTest, ManyClientsEachGetTheirOwnReplies) {
    RecordingManager mgr;
    Ref<Chn> chn = Chn::create(&mgr, "Resize2FSProgress");
    ASSERT_TRUE(chn);
    std::thread server = echoServer(chn);
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([c, &good] {
            Ref<ChnClient> cl = ChnClient::connect("Resize2FSProgress");
            // A client that cannot connect adds nothing, which shows as a total below 200.
            if (!cl) return;
            for (u32 i = 0; i < 50; ++i) {
                const std::string text = "c" + std::to_string(c) + "-" + std::to_string(i);
                // c stays below 10, so each pair of c and i has its own code: client 2's request 7
                // sends 72 with "c2-7" and expects 73 with "7-2c".
                Ref<InMsg> r = cl->call(message(i * 10 + c, text));
                if (r && r->code() == i * 10 + c + 1 && rest(*r) == std::string(text.rbegin(), text.rend())) ++good;
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(good.load(), 200);
    EXPECT_EQ(mgr.accepted(), 4u);
    // The server may notice a hang-up after the client thread has ended, so this count is polled,
    // unlike accepted().
    EXPECT_TRUE(eventually([&] { return mgr.gone() == 4; }));  // every client closed on leaving
    chn->close();
    server.join();
}

TEST_F(ChnTest, RefusedConnectionAndLargeMessages) {
    RecordingManager refuse(false);
    Ref<Chn> shut = Chn::create(&refuse, "SDAHCI0");
    ASSERT_TRUE(shut);
    std::thread s1 = echoServer(shut);
    Ref<ChnClient> c = ChnClient::connect("SDAHCI0");
    // Connecting succeeds even though the manager refuses; the refusal shows at the first call.
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->call(message(1, "x")));
    EXPECT_FALSE(c->isOpen());
    EXPECT_FALSE(c->call(message(1, "x")));  // closed for good, answers at once
    shut->close();
    s1.join();

    Ref<Chn> chn = Chn::create(nullptr, "AHCI000");
    ASSERT_TRUE(chn);
    std::thread s2 = echoServer(chn);
    Ref<ChnClient> big = ChnClient::connect("AHCI000");
    ASSERT_TRUE(big);
    std::string text(3 << 20, 'a');
    // Text of a single letter would equal its own reversal and hide misplaced pieces, so the
    // letters cycle through the alphabet.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    Ref<InMsg> r = big->call(message(7, text));
    ASSERT_TRUE(r);
    EXPECT_EQ(rest(*r), std::string(text.rbegin(), text.rend()));
    chn->close();
    s2.join();
}

TEST_F(ChnTest, DamagedFrameDropsOnlyThatConnection) {
    RecordingManager mgr;
    Ref<Chn> chn = Chn::create(&mgr, "IDE000");
    ASSERT_TRUE(chn);
    std::thread server = echoServer(chn);
    Ref<ChnClient> good = ChnClient::connect("IDE000");
    // A completed call proves this connection is up before the damaged one arrives.
    ASSERT_TRUE(good && good->call(message(1, "ok")));

    // A raw peer announces a stream longer than any message may be.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = IpcPaths::channelPath("IDE000");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Laid out as a frame header: code 2, then a length one above the limit. No stream bytes
    // follow, so the server has to decide from the header alone.
    const u32 header[2] = {2, OutMsg::kMaxStream + 1};
    ASSERT_EQ(write(fd, header, sizeof header), static_cast<ssize_t>(sizeof header));
    char byte;
    EXPECT_EQ(read(fd, &byte, 1), 0);  // the server hung up on it
    close(fd);

    Ref<InMsg> r = good->call(message(5, "still"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code(), 6u);
    chn->close();
    server.join();
}

TEST_F(ChnTest, NamesAreUniqueWhileLiveAndLeftoversAreReplaced) {
    for (const char* bad : {"", "../IDE0", "a/b", ".hidden", "IDE0@ready", "sp ace"}) {
        EXPECT_FALSE(Chn::create(nullptr, bad)) << bad;
        EXPECT_FALSE(ChnClient::connect(bad)) << bad;
    }
    // This reference keeps the channel live, which is why the second create must fail.
    Ref<Chn> first = Chn::create(nullptr, "USBEHCI0BD10");
    ASSERT_TRUE(first);
    EXPECT_FALSE(Chn::create(nullptr, "USBEHCI0BD10"));

    // A socket file left behind by a server that is gone does not block the name.
    const std::string dir = IpcPaths::channelDir();
    ASSERT_FALSE(dir.empty());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = IpcPaths::channelPath("FW0BD0");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // bind() creates the socket file and close() leaves it in place. Nothing ever listens on it,
    // so connecting is refused.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
    // exists() is true for the leftover as well, so it does not prove that a server is there.
    EXPECT_TRUE(Chn::exists("FW0BD0"));
    EXPECT_FALSE(ChnClient::connect("FW0BD0"));
    Ref<Chn> replaced = Chn::create(nullptr, "FW0BD0");
    ASSERT_TRUE(replaced);
    std::thread server = echoServer(replaced);
    Ref<ChnClient> c = ChnClient::connect("FW0BD0");
    ASSERT_TRUE(c && c->call(message(1, "")));

    replaced->close();
    server.join();
    EXPECT_FALSE(Chn::exists("FW0BD0"));  // closing withdraws the name
}

TEST_F(ChnTest, CloseWakesTheServerAndEndsClientCalls) {
    Ref<Chn> chn = Chn::create(nullptr, "SCSI000");
    ASSERT_TRUE(chn);
    EXPECT_FALSE(chn->receive(30));  // nothing came within the time-out
    Ref<Chn> quiet = Chn::create(nullptr, "SCSI010");
    ASSERT_TRUE(quiet);
    // A server that takes a request and, instead of answering, closes its channel
    // while the client waits for the reply; another thread waits on a second channel
    // until that one is closed from outside.
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        // No client connects to this channel, so only its closing ends the loop.
        while (quiet->receive()) {
        }
        woke = true;
    });
    std::thread server([&] {
        // Held across close(), so the request is still unanswered when the channel goes.
        Ref<InMsg> held = chn->receive();
        chn->close();
        EXPECT_FALSE(chn->receive());
    });
    Ref<ChnClient> c = ChnClient::connect("SCSI000");
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->call(message(1, "waits")));
    server.join();
    quiet->close();
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST_F(ChnTest, ConnectWaitsForAChannelToAppear) {
    EXPECT_FALSE(ChnClient::connect("Resize2FSProgress", 50));
    Ref<Chn> chn;
    std::atomic<bool> connecting{false};
    std::thread late([&] {
        while (!connecting) std::this_thread::yield();
        chn = Chn::create(nullptr, "Resize2FSProgress");
    });
    // Lets the creating thread go just before connecting. Either may come first, and the
    // connection must succeed both ways.
    connecting = true;
    Ref<ChnClient> c = ChnClient::connect("Resize2FSProgress", kPatience);
    late.join();
    EXPECT_TRUE(c);
}

TEST_F(ChnTest, WorksUnderARootTooLongForASocketAddress) {
    const std::string root = file(std::string(60, 'r') + "/" + std::string(60, 's'));
    // Replaces the configuration that SetUp installed. The lookup returns null for every variable,
    // so the QUENDA_ROOT exported by the fixture is not seen here.
    RuntimeConfig::install(RuntimeConfig::fromText("[runtime]\nroot = " + root + "\n", "/",
                                                   [](const char*) -> const char* { return nullptr; }));
    // A Linux socket address holds 108 bytes of path. This check makes sure the test really
    // exceeds that.
    ASSERT_GT(IpcPaths::channelPath("Resize2FSProgress").size(), 108u);
    Ref<Chn> chn = Chn::create(nullptr, "Resize2FSProgress");
    ASSERT_TRUE(chn);
    std::thread server = echoServer(chn);
    Ref<ChnClient> c = ChnClient::connect("Resize2FSProgress", kPatience);
    ASSERT_TRUE(c);
    Ref<InMsg> r = c->call(message(41, "ok"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code(), 42u);
    chn->close();
    server.join();
}
