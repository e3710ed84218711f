#include "engine/imagefiles/SplitFileStreams.h"

#include <algorithm>
#include <cstring>

#include "engine/base/Logger.h"
#include "engine/imagefiles/ImageNames.h"

// ---- output ----

Ref<SplitOutStrm> SplitOutStrm::create(Ref<PartFileHost> host, Ref<String> base, u32 partSize) {
    if (!host || !base || partSize < kMinPartSize) return nullptr;
    return Ref<SplitOutStrm>(new SplitOutStrm(std::move(host), std::move(base), partSize));
}

SplitOutStrm::SplitOutStrm(Ref<PartFileHost> host, Ref<String> base, u32 partSize)
    : host_(std::move(host)), base_(std::move(base)), partSize_(partSize) {}

SplitOutStrm::~SplitOutStrm() { (void)finishPart(); }  // logged; nobody is left to ask

Ref<MemOutStrm> SplitOutStrm::acquire() {
    stage_->rewind();
    return stage_;
}

bool SplitOutStrm::startNextPart() {
    if (!finishPart()) return false;
    Ref<String> name = imagenames::partName(base_, nextPart_++);
    Ref<PartFile> part = host_->create(name);
    if (!part || !part->setSize(0)) {
        Logger::line(kLogError, "Cannot create image file ", sv(name));
        failed_ = true;
        return false;
    }
    part_ = part;
    inPart_ = 0;
    return true;
}

bool SplitOutStrm::finishPart() {
    if (!part_) return true;
    // A driver that allocates ahead (NTFS) keeps only the bytes written; a part left
    // longer would put its stale tail inside the stream when the parts are read back.
    const bool trimmed = part_->setSize(inPart_);
    if (!trimmed) {
        Logger::line(kLogError, "Cannot cut image file ", sv(imagenames::partName(base_, nextPart_ - 1)), " to ",
                     inPart_, " bytes");
        failed_ = true;
    }
    part_ = nullptr;
    return trimmed;
}

u32 SplitOutStrm::writeThrough(const void* p, u32 n) {
    if (n == 0) return OutFilterBase::writeThrough(p, 0);  // the end, as staged
    return put(static_cast<const u8*>(p), n);
}

u32 SplitOutStrm::release(u32 n) { return put(stage_->data(), n); }

bool SplitOutStrm::writeSpan(const u8* data, u32 n, u32& done) {
    if (n == 0) return true;
    const u32 w = part_->writeAt(inPart_, data, n);
    inPart_ += w;
    done += w;
    if (w == n) return true;
    noteShortWrite();
    return false;
}

u32 SplitOutStrm::put(const u8* data, u32 n) {
    if (ended_ || failed_) return 0;
    // The parts are cut where staged writes of kStageBytes would cut them; what goes into
    // one part is handed to it in one write.
    u32 done = 0;  // taken by the parts
    u32 span = 0;  // after those, bound for the current part
    for (u32 at = 0; at < n;) {
        u32 left = std::min(n - at, kStageBytes);  // one staged write
        at += left;
        while (left > 0) {
            // A part takes whole writes while they stay below the part size; a write larger
            // than a whole part is cut into pieces of part size - 1.
            const u64 filled = inPart_ + span;
            if (!part_ || (filled > 0 && filled + left >= partSize_)) {
                if (!writeSpan(data + done, span, done) || !startNextPart()) return done;
                span = 0;
            }
            const u64 room = partSize_ - 1 - (inPart_ + span);
            const u32 k = static_cast<u32>(std::min<u64>(left, room));
            span += k;
            left -= k;
        }
    }
    (void)writeSpan(data + done, span, done);  // a short write shows in done
    return done;
}

void SplitOutStrm::noteShortWrite() {
    Ref<String> name = imagenames::partName(base_, nextPart_ - 1);
    // A part that holds exactly the bytes counted ran out of room: the caller may repeat
    // the rest of the write once there is room, and it goes on where this one stopped.
    // A part whose size no longer matches cannot be continued.
    if (part_->size() == inPart_) {
        Logger::line(kLogWarning, "Short write to image file ", sv(name), " at byte ", inPart_);
        return;
    }
    Logger::line(kLogError, "Short write to image file ", sv(name), ": it holds ", part_->size(), " bytes, not ",
                 inPart_);
    failed_ = true;
}

void SplitOutStrm::end() {
    (void)finishPart();  // a failure shows in failed()
    ended_ = true;
}

// ---- input ----

Ref<SplitInStrm> SplitInStrm::open(Ref<PartFileHost> host, Ref<String> base, u64 expectedLength) {
    if (!host || !base) return nullptr;
    Ref<SplitInStrm> s(new SplitInStrm(std::move(host), std::move(base), expectedLength));
    if (!s->openNextPart()) return nullptr;
    return s;
}

SplitInStrm::SplitInStrm(Ref<PartFileHost> host, Ref<String> base, u64 expectedLength)
    : host_(std::move(host)), base_(std::move(base)), expected_(expectedLength) {}

bool SplitInStrm::openNextPart() {
    part_ = nullptr;
    Ref<String> name = imagenames::partName(base_, nextPart_);
    Ref<PartFile> part = host_->open(name, false);
    if (!part) {
        noteEnd(name);
        return false;
    }
    ++nextPart_;
    part_ = part;
    position_ = 0;
    return true;
}

void SplitInStrm::noteEnd(const Ref<String>& missingPart) {
    ended_ = true;
    if (expected_ == kLengthUnknown || total_ >= expected_ || nextPart_ == 0) return;
    shortfall_ = true;
    Logger::line(kLogError, "Image file ", sv(base_), " ends after ", total_, " of ", expected_,
                 " bytes: part ", sv(missingPart), " is missing");
}

Ref<MemInStrm> SplitInStrm::fetch(u32 n) {
    const u32 want = n < kStageBytes ? n : kStageBytes;
    while (held_ < want && !ended_) {
        u32 room = kStageBytes - held_;
        // Reads that begin and end on page boundaries of the part move whole sectors,
        // which the file system passes straight from its device: less than a page of
        // room waits for the next fetch.
        const bool aligned = position_ % kReadAlign == 0;
        if (aligned && held_ > 0 && room < kReadAlign) break;
        if (expected_ != kLengthUnknown) {
            // Bytes beyond the recorded length belong to no stream (a stale part).
            if (total_ >= expected_) {
                ended_ = true;
                break;
            }
            if (expected_ - total_ < room) room = static_cast<u32>(expected_ - total_);
        }
        if (!part_ && !openNextPart()) break;
        if (position_ % kReadAlign == 0 && room > kReadAlign) room -= room % kReadAlign;
        const u32 r = part_->readAt(position_, buffer_.get() + held_, room);
        if (r > 0) {
            position_ += r;
            held_ += r;
            total_ += r;
        } else if (position_ >= part_->size()) {
            part_ = nullptr;  // this part is done; the next one follows
        } else {
            Logger::line(kLogError, "Cannot read image file ", sv(imagenames::partName(base_, nextPart_ - 1)),
                         " at byte ", position_);
            failed_ = true;
            ended_ = true;
        }
    }
    view_->set(buffer_.get(), held_);
    return view_;
}

void SplitInStrm::drop(u32 n) {
    if (n > held_) n = held_;
    std::memmove(buffer_.get(), buffer_.get() + n, held_ - n);
    held_ -= n;
}
