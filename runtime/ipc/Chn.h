#pragma once
// Named message channels between processes.
//
// A server creates the channel under its name (Chn::create) and takes incoming
// requests one at a time with receive(); each request is answered through
// InMsg::reply. Any number of clients connect by name (ChnClient::connect) and send
// requests, one at a time per connection, each answered by exactly one reply.
//
// The channel's connection manager (ConMan) decides about each new connection and is
// told when one ends; a channel without one accepts everything. Only processes of the
// same user may connect.
#include <atomic>
#include <string_view>
#include <vector>

#include "runtime/ipc/ChnLink.h"

class QRT_API ConMan {
public:
    virtual ~ConMan() = default;
    // A client connected; false refuses the connection.
    virtual bool accept(u32 connection) = 0;
    virtual void disconnect(u32 connection) = 0;
};

class QRT_API Chn : public virtual Object {
public:
    // Creates the channel; null when the name is invalid or a live channel already has
    // it. The manager (may be null) must outlive the channel or see close() first.
    static Ref<Chn> create(ConMan* manager, std::string_view name);
    ~Chn() override;

    // The next request from any client; null once the channel is closed. With a
    // time-out (ms), also null when none arrived in time.
    Ref<InMsg> receive();
    Ref<InMsg> receive(u64 timeoutMs);
    // Withdraws the name, drops every connection and wakes a waiting receive().
    void close();
    bool isClosed() const noexcept;
    const Ref<String>& name() const noexcept { return name_; }

    // Whether a live channel of that name exists now (one cheap look at the name first).
    static bool exists(std::string_view name);

private:
    Chn(ConMan* manager, Ref<String> name, std::string path, u64 inode, int listenFd, int wakeFd);
    Ref<InMsg> receiveWithin(int timeoutMs);
    void acceptOne();
    void drop(const Ref<ChnLink>& link);

    ConMan* manager_;
    Ref<String> name_;
    std::string path_;
    u64 inode_;  // of our socket file, so close() never removes a successor's
    int listenFd_;
    int wakeFd_;
    mutable std::mutex mutex_;  // guards closed_ and links_
    bool closed_ = false;
    std::vector<Ref<ChnLink>> links_;
    // Only the receiving thread touches these.
    size_t nextLink_ = 0;
    u32 nextId_ = 1;
};

// The client end of one connection to a named channel.
class QRT_API ChnClient : public virtual Object {
public:
    // Connects to the channel; with timeoutMs > 0 waits that long for it to appear.
    // Null when there is no such channel. A connection that the channel's manager
    // refused answers its first call with null.
    static Ref<ChnClient> connect(std::string_view name, u64 timeoutMs = 0);

    // Sends request and waits for its reply. Null when the connection broke; the
    // connection is closed then and every later call answers null at once.
    Ref<InMsg> call(const Ref<OutMsg>& request);
    bool isOpen() const noexcept;
    void close() noexcept;

private:
    explicit ChnClient(Ref<ChnLink> link) : link_(std::move(link)) {}
    std::mutex callMutex_;
    const Ref<ChnLink> link_;
    std::atomic<bool> open_{true};
};
