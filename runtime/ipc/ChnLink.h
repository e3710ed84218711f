#pragma once
// One connection of a channel: a connected stream socket that carries framed messages
// (MsgHeader, then the stream). Used by both ends; sends are serialised, so a reply
// from any thread goes out whole.
#include "runtime/ipc/Msg.h"

// A short pause of a thread that waits for another to answer.
void spinPause() noexcept;

class QRT_API ChnLink : public virtual Object {
public:
    // No reply or request may stall half-sent or half-received for longer than this.
    static constexpr int kStallMs = 10000;
    // How long a waiting reader keeps looking for data before it sleeps.
    static constexpr int kSpinUs = 300;

    // Takes over a connected socket (closed when the link goes away).
    static Ref<ChnLink> adopt(int fd, u32 id);
    ~ChnLink() override;

    int fd() const noexcept { return fd_; }
    u32 id() const noexcept { return id_; }

    bool send(const Ref<OutMsg>& msg);
    // Reads one message; waitMs bounds the wait for its first byte (-1: no bound).
    // Null when the peer closed, the time passed or the frame is damaged. Incoming
    // requests on a server keep this link for their reply (asRequest).
    Ref<InMsg> receive(int waitMs, bool asRequest);
    // Ends the connection for both directions (a blocked reader returns).
    void shutdown() noexcept;

private:
    ChnLink(int fd, u32 id) : fd_(fd), id_(id) {}
    bool readExact(u8* dst, size_t n, int firstWaitMs);
    int fd_;
    u32 id_;
    std::mutex sendMutex_;
};
