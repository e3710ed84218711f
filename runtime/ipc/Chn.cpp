/*
 * Carries framed requests over Unix stream sockets bound to files in the channel folder. A server
 * publishes its listening socket with listenAs, then one thread loops in receiveWithin, which
 * polls the wake descriptor, the listening socket and the open connections together and returns
 * the first request it reads. The list of links and the closed flag sit under one mutex, while
 * accepting and dropping connections is left to the receiving thread. Calling close() from another
 * thread sets the flag, then signals the wake descriptor. A client pairs one send with one receive
 * per call.
 */
#include "runtime/ipc/Chn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "runtime/ipc/FileWait.h"
#include "runtime/ipc/IpcLog.h"
#include "runtime/ipc/IpcPaths.h"

namespace {
// The socket address of a file path. A path too long for a socket address is reached
// through a descriptor of its folder ("/proc/self/fd/N/name"), held while in use.
class SocketAddress {
public:
    explicit SocketAddress(const std::string& path) {
        std::memset(&addr_, 0, sizeof addr_);
        addr_.sun_family = AF_UNIX;
        std::string use = path;
        // The comparison is >= because the path needs a closing zero byte: with the 108 bytes
        // Linux gives sun_path, 107 characters fit directly and 108 take the detour through the
        // folder.
        if (path.size() >= sizeof addr_.sun_path) {
            const size_t slash = path.rfind('/');
            if (slash == std::string::npos) return;
            dirFd_ = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dirFd_ < 0) return;
            use = "/proc/self/fd/" + std::to_string(dirFd_) + path.substr(slash);
        }
        if (use.empty() || use.size() >= sizeof addr_.sun_path) return;
        std::memcpy(addr_.sun_path, use.data(), use.size());
        valid_ = true;
    }
    // The address may name this descriptor's number, so the object must outlive the bind or
    // connect that uses it.
    ~SocketAddress() {
        if (dirFd_ >= 0) close(dirFd_);
    }
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;
    bool valid() const noexcept { return valid_; }
    const sockaddr* get() const noexcept { return reinterpret_cast<const sockaddr*>(&addr_); }
    socklen_t size() const noexcept { return sizeof addr_; }

private:
    sockaddr_un addr_;
    int dirFd_ = -1;
    bool valid_ = false;
};

// A connected socket to the channel at path, or -1.
int connectTo(const std::string& path) {
    const SocketAddress addr(path);
    if (!addr.valid()) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc;
    do {
        rc = ::connect(fd, addr.get(), addr.size());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool isSocket(const std::string& path) {
    struct stat st {};
    return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A live channel answers a connection; a socket file left by a dead server does not.
bool liveAt(const std::string& path) {
    if (!isSocket(path)) return false;
    // The test connection reaches a live server as an ordinary client that leaves at once, so its
    // manager may see an accept and a disconnect.
    const int fd = connectTo(path);
    if (fd < 0) return false;
    close(fd);
    return true;
}

u64 nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Binds and listens under a private name, then links it to the channel's name, so the
// name appears only once connections can be taken and two servers cannot both win.
int listenAs(const std::string& dir, const std::string& path, u64& inode) {
    static std::atomic<u32> counter{0};
    const std::string tmp = dir + "/.bind." + std::to_string(getpid()) + "." + std::to_string(counter++);
    const SocketAddress addr(tmp);
    if (!addr.valid()) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    unlink(tmp.c_str());
    bool ok = bind(fd, addr.get(), addr.size()) == 0 && listen(fd, 64) == 0;
    if (ok) {
        if (link(tmp.c_str(), path.c_str()) != 0) {
            // Taken: by a live channel, or by a dead server's leftover that we replace.
            ok = errno == EEXIST && !liveAt(path) && unlink(path.c_str()) == 0 && link(tmp.c_str(), path.c_str()) == 0;
        }
    }
    struct stat st {};
    // Both names are links to one inode, so the number read here still identifies our socket after
    // the private name is gone.
    if (ok) ok = lstat(path.c_str(), &st) == 0;
    unlink(tmp.c_str());
    if (!ok) {
        close(fd);
        return -1;
    }
    inode = st.st_ino;
    return fd;
}
}  // namespace

Chn::Chn(ConMan* manager, Ref<String> name, std::string path, u64 inode, int listenFd, int wakeFd)
    : manager_(manager), name_(std::move(name)), path_(std::move(path)), inode_(inode), listenFd_(listenFd),
      wakeFd_(wakeFd) {}

Ref<Chn> Chn::create(ConMan* manager, std::string_view name) {
    const std::string dir = IpcPaths::channelDir();
    const std::string path = IpcPaths::channelPath(name);
    if (dir.empty() || path.empty()) {
        ipcLog("Channel name or runtime folder unusable:", name);
        return nullptr;
    }
    u64 inode = 0;
    const int fd = listenAs(dir, path, inode);
    if (fd < 0) return nullptr;
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(fd);
        unlink(path.c_str());
        return nullptr;
    }
    return Ref<Chn>(new Chn(manager, String::create(name), path, inode, fd, wake));
}

// The descriptors stay open until here because a receiving thread may still be polling them after
// close().
Chn::~Chn() {
    close();
    ::close(listenFd_);
    ::close(wakeFd_);
}

void Chn::close() {
    std::vector<Ref<ChnLink>> links;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (closed_) return;
        closed_ = true;
        links = links_;
        struct stat st {};
        if (lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) unlink(path_.c_str());
    }
    // Clients see the end at once; the receiving thread drops the links.
    for (auto& l : links) l->shutdown();
    // Nothing reads this counter, so the descriptor stays readable and later polls return at once.
    // The flag is set first, so a woken receiver finds it.
    const u64 one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

bool Chn::isClosed() const noexcept {
    std::lock_guard<std::mutex> g(mutex_);
    return closed_;
}

bool Chn::exists(std::string_view name) { return isSocket(IpcPaths::channelPath(name)); }

Ref<InMsg> Chn::receive() { return receiveWithin(-1); }

Ref<InMsg> Chn::receive(u64 timeoutMs) {
    // poll takes an int, and a negative one would mean no limit: 5000000000 ms becomes 2147483647,
    // about 24.8 days.
    return receiveWithin(timeoutMs > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(timeoutMs));
}

void Chn::acceptOne() {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // Back to blocking: only the first byte of each read is awaited by poll.
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    ucred peer{};
    socklen_t len = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != getuid()) {
        ::close(fd);
        return;
    }
    const u32 id = nextId_++;
    // The manager is asked without the mutex held, so it may call isClosed() or close() itself. A
    // refused id is used up and gets no disconnect.
    if (manager_ && !manager_->accept(id)) {
        ::close(fd);
        return;
    }
    Ref<ChnLink> link = ChnLink::adopt(fd, id);
    std::lock_guard<std::mutex> g(mutex_);
    links_.push_back(link);
    // close() may have run since the poll; its copy of the list then lacks this link, so it is
    // shut down here.
    if (closed_) link->shutdown();
}

void Chn::drop(const Ref<ChnLink>& link) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Searched by identity, because earlier drops in the same round shift positions against
        // the receiver's copy.
        for (size_t i = 0; i < links_.size(); ++i) {
            if (links_[i] == link) {
                links_.erase(links_.begin() + static_cast<long>(i));
                break;
            }
        }
    }
    link->shutdown();
    if (manager_) manager_->disconnect(link->id());
}

Ref<InMsg> Chn::receiveWithin(int timeoutMs) {
    // Fixed once, so accepted connections and interrupted polls do not restart the time: with 100
    // ms, an accept after 30 leaves 70. A time-out of 0 still gets one poll.
    const u64 deadline = timeoutMs < 0 ? 0 : nowMs() + static_cast<u64>(timeoutMs);
    std::vector<pollfd> fds;
    std::vector<Ref<ChnLink>> links;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(mutex_);
            if (closed_) {
                links.swap(links_);
                break;
            }
            links = links_;
        }
        // Slots 0 and 1 are fixed, so links[i] belongs to fds[2 + i]. A connection accepted in
        // this round is polled from the next.
        fds.assign({{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}});
        for (auto& l : links) fds.push_back({l->fd(), POLLIN, 0});
        int wait = -1;
        if (timeoutMs >= 0) {
            const u64 now = nowMs();
            if (now >= deadline && timeoutMs > 0) return nullptr;
            wait = static_cast<int>(deadline > now ? deadline - now : 0);
        }
        // Clients send their next request right after a reply: look for it a short
        // while before sleeping (a wake-up costs much more on virtual machines).
        int rc = 0;
        const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(ChnLink::kSpinUs);
        while (wait != 0 && (rc = poll(fds.data(), fds.size(), 0)) == 0 && std::chrono::steady_clock::now() < spinEnd)
            spinPause();
        if (rc == 0) rc = poll(fds.data(), fds.size(), wait);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return nullptr;
        if (rc == 0) return nullptr;
        if (fds[0].revents) continue;  // closed: handled at the top
        if (fds[1].revents & POLLIN) acceptOne();
        // Take connections in turn, so a busy client cannot starve the others.
        const size_t n = links.size();
        for (size_t k = 0; k < n; ++k) {
            // With 3 links and nextLink_ at 2 the order is 2, 0, 1; if link 0 has a request, the
            // next search starts at 1.
            const size_t i = (nextLink_ + k) % n;
            if (!fds[2 + i].revents) continue;
            // The poll reported this socket, so no wait is given for the first byte; null means
            // the peer closed or its frame failed, and the link goes.
            Ref<InMsg> msg = links[i]->receive(0, true);
            if (msg) {
                nextLink_ = i + 1;
                return msg;
            }
            drop(links[i]);
        }
    }
    // Closed: every connection goes.
    for (auto& l : links) {
        l->shutdown();
        if (manager_) manager_->disconnect(l->id());
    }
    return nullptr;
}

Ref<ChnClient> ChnClient::connect(std::string_view name, u64 timeoutMs) {
    const std::string path = IpcPaths::channelPath(name);
    if (path.empty()) return nullptr;
    int fd = -1;
    auto attempt = [&] {
        if (isSocket(path)) fd = connectTo(path);
        return fd >= 0;
    };
    if (!attempt() && timeoutMs > 0) {
        const std::string dir = IpcPaths::channelDir();
        if (!dir.empty()) waitForChange(dir, timeoutMs, attempt);
    }
    if (fd < 0) return nullptr;
    return Ref<ChnClient>(new ChnClient(ChnLink::adopt(fd, 0)));
}

Ref<InMsg> ChnClient::call(const Ref<OutMsg>& request) {
    if (!request) return nullptr;
    // Held from send to reply, so replies cannot be swapped between threads sharing the client.
    std::lock_guard<std::mutex> g(callMutex_);
    if (!open_.load()) return nullptr;
    Ref<InMsg> reply;
    if (link_->send(request)) reply = link_->receive(-1, false);
    // After a failure a late reply could still arrive and be taken for the answer to the next
    // request, so the connection is not reused.
    if (!reply) close();
    return reply;
}

bool ChnClient::isOpen() const noexcept { return open_.load(); }

void ChnClient::close() noexcept {
    // The exchange lets only one caller shut down. callMutex_ is not taken, so another thread can
    // end a call that is waiting for its reply.
    if (open_.exchange(false)) link_->shutdown();
}
