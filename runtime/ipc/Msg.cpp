/*
 * Builds outgoing messages in one buffer that starts with the header, and reads incoming ones
 * through a cursor that take() moves. The write methods go through append(), and frame() fills in
 * the length last, so it must be called after the final write. The read methods report failure
 * instead of running past the end.
 */
#include "runtime/ipc/Msg.h"

#include <cstring>

#include "runtime/core/Mem.h"
#include "runtime/ipc/ChnLink.h"

OutMsg::OutMsg(u32 sizeHint) {
    frame_.reserve(sizeof(MsgHeader) + sizeHint);
    // The header's room exists from the start; size(), stream() and setCode() rely on it.
    frame_.resize(sizeof(MsgHeader), 0);
}

Ref<OutMsg> OutMsg::create(u32 sizeHint) { return Ref<OutMsg>(new OutMsg(sizeHint)); }

u32 OutMsg::code() const noexcept { return le32(frame_.data()); }
void OutMsg::setCode(u32 code) noexcept { putLe32(frame_.data(), code); }

void OutMsg::write(const void* bytes, size_t n) {
    // Returns early because memcpy() must not get a null pointer, even for no bytes.
    if (n == 0) return;
    std::memcpy(append(n), bytes, n);
}

void OutMsg::writeU32(u32 v) { putLe32(append(4), v); }
void OutMsg::writeU64(u64 v) { putLe64(append(8), v); }

void OutMsg::writeString(std::string_view s) {
    writeU32(static_cast<u32>(s.size()));
    write(s.data(), s.size());
}

void OutMsg::writeString(const Ref<String>& s) { writeString(sv(s)); }

// The pointer holds until the next append or write, which may move the buffer.
u8* OutMsg::append(size_t n) {
    const size_t at = frame_.size();
    frame_.resize(at + n);
    return frame_.data() + at;
}

void OutMsg::shrink(size_t streamBytes) {
    if (streamBytes < size()) frame_.resize(sizeof(MsgHeader) + streamBytes);
}

const std::vector<u8>& OutMsg::frame() {
    putLe32(frame_.data() + offsetof(MsgHeader, length), static_cast<u32>(size()));
    return frame_;
}

InMsg::InMsg(u32 code, std::vector<u8> stream, Ref<ChnLink> link)
    : code_(code), stream_(std::move(stream)), link_(std::move(link)) {}

InMsg::~InMsg() = default;

Ref<InMsg> InMsg::create(u32 code, std::vector<u8> stream) {
    return Ref<InMsg>(new InMsg(code, std::move(stream), nullptr));
}

Ref<InMsg> InMsg::incoming(u32 code, std::vector<u8> stream, Ref<ChnLink> link) {
    return Ref<InMsg>(new InMsg(code, std::move(stream), std::move(link)));
}

bool InMsg::read(void* dst, size_t n) {
    const u8* p = take(n);
    if (!p) return false;
    if (n) std::memcpy(dst, p, n);
    return true;
}

bool InMsg::readU32(u32& v) {
    const u8* p = take(4);
    if (!p) return false;
    v = le32(p);
    return true;
}

bool InMsg::readU64(u64& v) {
    const u8* p = take(8);
    if (!p) return false;
    v = le64(p);
    return true;
}

bool InMsg::readString(Ref<String>& s) {
    const size_t start = pos_;
    u32 n = 0;
    if (!readU32(n)) return false;
    const u8* p = take(n);
    if (!p) {
        // Steps back over the length as well: if it says 10 and 3 bytes follow, the cursor returns
        // to before the length's four bytes.
        pos_ = start;
        return false;
    }
    s = String::create(p, n);
    return true;
}

const u8* InMsg::take(size_t n) {
    // Gives an empty read a non-null address, since null means failure.
    static const u8 kNothing = 0;
    if (n > remaining()) return nullptr;
    if (n == 0) return &kNothing;
    const u8* p = stream_.data() + pos_;
    pos_ += n;
    return p;
}

bool InMsg::reply(const Ref<OutMsg>& reply) {
    if (!link_ || !reply) return false;
    // One reply per request: a second would answer the client's next request.
    Ref<ChnLink> link = std::move(link_);
    // The link was moved out before sending, so a failed send uses up the one reply too. A null
    // reply, refused above, does not.
    return link->send(reply);
}
