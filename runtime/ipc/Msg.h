#pragma once
// Channel messages: a 32-bit code word plus a byte stream.
//
// In a request the code word names what is asked; in a reply it is the result word. The
// stream carries little-endian integers and raw bytes one after the other. Strings are
// serialised as a u32 byte length followed by the bytes (a null string as length 0).
//
// OutMsg is a message being built (a request to send, or the reply to an incoming
// message). InMsg is a received message read front to back; an incoming request carries
// the connection it came on, so its reply goes back there.
#include <string_view>
#include <vector>

#include "runtime/core/Object.h"
#include "runtime/core/String.h"

// The frame of one message on a channel socket: this header, then length bytes.
struct MsgHeader {
    u32 code;
    u32 length;
};
static_assert(sizeof(MsgHeader) == 8);
static_assert(offsetof(MsgHeader, code) == 0 && offsetof(MsgHeader, length) == 4);

class ChnLink;

class QRT_API OutMsg : public virtual Object {
public:
    // The largest stream a message may carry; a longer one is refused by the receiver.
    static constexpr u32 kMaxStream = 64u << 20;

    // An empty message with code word 0; sizeHint reserves room for that many bytes.
    static Ref<OutMsg> create(u32 sizeHint = 0);

    u32 code() const noexcept;
    void setCode(u32 code) noexcept;

    void write(const void* bytes, size_t n);
    void writeU32(u32 v);
    void writeU64(u64 v);
    void writeString(const Ref<String>& s);
    void writeString(std::string_view s);
    // Appends n bytes and answers where they are, so data can be read straight into the
    // message; shrink() gives back what was not filled.
    u8* append(size_t n);
    void shrink(size_t streamBytes);

    size_t size() const noexcept { return frame_.size() - sizeof(MsgHeader); }
    const u8* stream() const noexcept { return frame_.data() + sizeof(MsgHeader); }
    // Header and stream as sent (the header's length is brought up to date).
    const std::vector<u8>& frame();

private:
    explicit OutMsg(u32 sizeHint);
    std::vector<u8> frame_;
};

class QRT_API InMsg : public virtual Object {
public:
    // A received message (code word and stream).
    static Ref<InMsg> create(u32 code, std::vector<u8> stream);
    // A request received on link, which its reply goes back on.
    static Ref<InMsg> incoming(u32 code, std::vector<u8> stream, Ref<ChnLink> link);
    ~InMsg() override;

    u32 code() const noexcept { return code_; }
    size_t size() const noexcept { return stream_.size(); }
    size_t remaining() const noexcept { return stream_.size() - pos_; }

    // Reads exactly n bytes; false (and nothing consumed) when fewer are left.
    bool read(void* dst, size_t n);
    bool readU32(u32& v);
    bool readU64(u64& v);
    bool readString(Ref<String>& s);
    // The next n bytes without copying, consumed; null when fewer are left.
    const u8* take(size_t n);

    // Sends reply back on the connection this request came on, once; false when it is
    // gone, was already answered, or this message is not an incoming request.
    bool reply(const Ref<OutMsg>& reply);

private:
    InMsg(u32 code, std::vector<u8> stream, Ref<ChnLink> link);
    u32 code_;
    std::vector<u8> stream_;
    size_t pos_ = 0;
    Ref<ChnLink> link_;
};
