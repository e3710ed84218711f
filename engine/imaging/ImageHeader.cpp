/*
 * Keeps an image's texts, date and stream descriptors, and turns them into the header's byte
 * stream and back. write emits the file head, the three texts, the date and then a stream record
 * ahead of each descriptor; read checks the file head and dispatches records by type until the
 * input ends between two of them. Whether the descriptors' numbers agree is a separate question,
 * which numbersFault answers with a message, or null when it finds nothing.
 */
#include "engine/imaging/ImageHeader.h"

#include <algorithm>

#include "engine/base/Logger.h"
#include "runtime/core/Mem.h"
#include "runtime/io/RTC.h"

using namespace container;

Ref<ImageHeader> ImageHeader::create(Ref<String> name, Ref<String> creator, Ref<String> comment) {
    Ref<ImageHeader> h(new ImageHeader);
    h->name_ = std::move(name);
    // A null creator or comment leaves the member's initial value in place; name is stored even
    // when null.
    if (creator) h->creator_ = std::move(creator);
    if (comment) h->comment_ = std::move(comment);
    const RtcSample now = RTC::create()->read();
    h->date_ = {static_cast<u8>(now.day), static_cast<u8>(now.month), static_cast<u16>(now.year),
                static_cast<u8>(now.hour), static_cast<u8>(now.minute), static_cast<u8>(now.second)};
    return h;
}

Ref<ImageHeader> ImageHeader::create() { return Ref<ImageHeader>(new ImageHeader); }

// Drops each descriptor whose name has the same text, not just the first; the others keep their
// order.
void ImageHeader::removeStreams(const Ref<String>& name) {
    streams_.erase(std::remove_if(streams_.begin(), streams_.end(),
                                  [&](const Ref<StreamDescriptor>& d) { return sv(d->name()) == sv(name); }),
                   streams_.end());
}

bool ImageHeader::write(const Ref<OutStrm>& outRef) {
    if (!outRef) return false;
    OutStrm& out = *outRef;
    struct Text {
        u32 type;
        std::string_view bytes;
        const char* tooLong;
    };
    const Text texts[] = {{kName, sv(name_), "Name too long!"},
                          {kCreator, sv(creator_), "Creator too long!"},
                          {kComment, sv(comment_), "Comment too long!"}};
    // All three lengths are checked before the first byte goes out, so a refusal leaves the output
    // untouched.
    for (const Text& t : texts) {
        // The reader refuses these, so the image could never be opened again.
        if (t.bytes.size() >= kMaxText) {
            Logger::line(kLogError, t.tooLong);
            return false;
        }
    }
    FileHead head;
    Mem::copy(head.tag, kTag, sizeof kTag);
    head.version = kVersion;
    bool ok = out.write(&head, sizeof head) == sizeof head;
    // Once a write fails, the remaining records are skipped: a reader could not find its place
    // after a partly written one.
    for (const Text& t : texts) ok = ok && writeRecord(t.type, t.bytes.data(), static_cast<u32>(t.bytes.size()), out);
    ok = ok && writeRecord(kDate, &date_, sizeof date_, out);
    for (const Ref<StreamDescriptor>& d : streams_) {
        if (!ok) break;
        // The stream record has no data of its own; it announces the descriptor records that d
        // writes next.
        ok = writeRecord(kStream, nullptr, 0, out) && d->write(outRef);
    }
    return ok;
}

bool ImageHeader::read(const Ref<InStrm>& inRef) {
    if (!inRef) return false;
    InStrm& in = *inRef;
    FileHead head{};
    if (!readFully(in, &head, sizeof head) || Mem::compare(head.tag, kTag, sizeof kTag) != 0 || head.version != kVersion) {
        Logger::line(kLogError, "Wrong image tag/version");
        return false;
    }
    // Only the streams are cleared: a text or date without a record in this input keeps its former
    // value, and a repeated record replaces the earlier one.
    streams_.clear();
    for (;;) {
        RecordHead rec{};
        const HeadRead r = readHead(in, rec);
        if (r == HeadRead::End) return true;
        if (r == HeadRead::Cut) {
            Logger::line(kLogError, "Couldn't read size!");
            return false;
        }
        if (!readRecord(inRef, rec)) return false;
    }
}

bool ImageHeader::readText(InStrm& in, u32 length, const char* tooLong, Ref<String>& out) {
    // Checked before the text is allocated, as length comes straight from the input: 4095 passes,
    // 4096 is refused.
    if (length >= kMaxText) {
        Logger::line(kLogError, tooLong);
        return false;
    }
    Ref<String> text = container::readText(in, length);
    if (!text) {
        Logger::line(kLogError, "Image header cut short");
        return false;
    }
    out = text;
    return true;
}

bool ImageHeader::readRecord(const Ref<InStrm>& inRef, const RecordHead& rec) {
    InStrm& in = *inRef;
    switch (rec.type) {
        case kName: return readText(in, rec.length, "Name too long!", name_);
        case kCreator: return readText(in, rec.length, "Creator too long!", creator_);
        case kComment: return readText(in, rec.length, "Comment too long!", comment_);
        case kDate:
            if (rec.length != sizeof date_) {
                Logger::line(kLogError, "Date has wrong format");
                return false;
            }
            if (!readFully(in, &date_, sizeof date_)) {
                Logger::line(kLogError, "Image header cut short");
                return false;
            }
            return true;
        case kStream: {
            Ref<StreamDescriptor> d = StreamDescriptor::create();
            if (!d->read(inRef)) {
                Logger::line(kLogError, "Unable to read stream descriptor");
                return false;
            }
            streams_.push_back(d);
            return true;
        }
        default:
            // Unknown types are passed over by their length, so a header with additional record
            // types can still be read.
            if (!skipBytes(in, rec.length)) {
                Logger::line(kLogError, "Wrong format");
                return false;
            }
            return true;
    }
}

namespace {
constexpr u32 kRawStreamType = 4;
constexpr u64 kRawBlockBytes = 512;

// Adds only when the result fits in 64 bits and leaves sum unchanged otherwise; comparing with the
// room left avoids the wrap-around itself.
[[nodiscard]] bool addFits(u64& sum, u64 more) {
    if (more > ~u64(0) - sum) return false;
    sum += more;
    return true;
}
}  // namespace

const char* ImageHeader::numbersFault() const {
    u64 length = 0, blocks = 0;
    for (const Ref<StreamDescriptor>& d : streams_) {
        u64 end = d->start();
        // This also ensures that highestBlock() + 1 cannot wrap in the checks below: start 0 with
        // a highest block of 2^64 - 1 fails at the second addition.
        if (!addFits(end, d->highestBlock()) || !addFits(end, 1)) return "a stream ends past the last sector number";
        if (d->blockCount() > d->highestBlock() + 1) return "a stream lists more blocks than its highest block allows";
        if (!addFits(length, d->length())) return "the stream lengths overflow";
        if (!addFits(blocks, d->blockCount())) return "the block counts overflow";
        // A raw stream is its data file: every block present, 512 bytes each.
        const u64 rawBlocks = d->highestBlock() + 1;
        // Dividing the limit first keeps the product from overflowing. For a highest block of 7,
        // blockCount must be 8 and length 4096.
        if (d->streamType() == kRawStreamType &&
            (d->blockCount() != rawBlocks || rawBlocks > ~u64(0) / kRawBlockBytes || d->length() != rawBlocks * kRawBlockBytes))
            return "the raw stream's sizes disagree";
    }
    return nullptr;
}
