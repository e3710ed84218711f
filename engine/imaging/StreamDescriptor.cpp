/*
 * Stores a stream's description as a run of records, each a type and a length followed by that
 * many bytes of data, and loads it back. Writing goes in a fixed order, while reading takes the
 * records in whatever order they come and picks the handler by type until the end record or the
 * end of the file. The incomplete flag is shared between the two: it is set when reading starts,
 * and only an end record with no incomplete mark before it clears it. The first failure ends
 * either direction with false, so fields already read keep their new values.
 */
#include "engine/imaging/StreamDescriptor.h"

#include "engine/base/Logger.h"
#include "runtime/core/Mem.h"

using namespace container;

namespace {

// Reads the u64 or u32 data of a number record whose length must be size.
[[nodiscard]] bool readNumber(InStrm& in, u32 length, u32 size, const char* sizeError, u64& out) {
    // Checking the length first keeps the read within the 8-byte buffer, as callers pass a size of
    // 8 or 4. On failure out keeps its old value.
    if (length != size) {
        Logger::line(kLogError, sizeError);
        return false;
    }
    u8 b[8] = {};
    if (!readFully(in, b, size)) {
        Logger::line(kLogError, "Stream descriptor cut short");
        return false;
    }
    out = size == 8 ? le64(b) : le32(b);
    return true;
}

}  // namespace

Ref<StreamDescriptor> StreamDescriptor::create(Ref<String> name) {
    Ref<StreamDescriptor> d(new StreamDescriptor);
    d->name_ = std::move(name);
    return d;
}

bool StreamDescriptor::hasFilter(u32 tag) const {
    for (const Ref<StreamFilter>& f : filters_) {
        if (f->tag() == tag) return true;
    }
    return false;
}

bool StreamDescriptor::write(const Ref<OutStrm>& outRef) {
    if (!outRef) return false;
    OutStrm& out = *outRef;
    const std::string_view name = sv(name_);
    if (name.size() >= kMaxText) {
        // The reader refuses such a name, so the image could never be opened.
        Logger::line(kLogError, "Stream name too long!");
        return false;
    }
    // The chain stops at the first record that fails, and what was written before it stays in the
    // output.
    bool ok = writeRecord(kStreamName, name.data(), static_cast<u32>(name.size()), out) &&
              writeU64Record(kStart, start_, out) && writeU64Record(kLength, length_, out) &&
              writeU64Record(kBlockCount, blockCount_, out) && writeU32Record(kStreamType, streamType_, out) &&
              writeU64Record(kHighestBlock, highestBlock_, out);
    // The mark has no data: its presence alone says incomplete, and a complete stream leaves it
    // out.
    if (ok && incomplete_) ok = writeRecord(kIncomplete, nullptr, 0, out);
    for (const Ref<StreamFilter>& f : filters_) {
        if (!ok) break;
        // The head promises dataSize() bytes, so the filter's write has to produce exactly that
        // many. For zlib that is 4, the size of its tag.
        RecordHead head{kFilter, f->dataSize()};
        ok = out.write(&head, sizeof head) == sizeof head && f->write(outRef);
    }
    return ok && writeRecord(kDescriptorEnd, nullptr, 0, out);
}

bool StreamDescriptor::read(const Ref<InStrm>& inRef) {
    if (!inRef) return false;
    InStrm& in = *inRef;
    // Set before the first record, so that each early return leaves the stream marked incomplete.
    incomplete_ = true;
    bool incompleteSeen = false;
    for (;;) {
        RecordHead head{};
        const HeadRead r = readHead(in, head);
        if (r == HeadRead::End) return true;  // the file ends here: stays incomplete
        if (r == HeadRead::Cut) {
            Logger::line(kLogError, "Couldn't read size!");
            return false;
        }
        if (head.type == kFilter) {
            if (!readFilter(inRef, head.length)) return false;
            continue;
        }
        bool done = false;
        if (!readRecord(in, head, done, incompleteSeen)) return false;
        if (done) return true;
    }
}

bool StreamDescriptor::readRecord(InStrm& in, const RecordHead& head, bool& done, bool& incompleteSeen) {
    switch (head.type) {
        case kStreamName: {
            if (head.length >= kMaxText) {
                Logger::line(kLogError, "Name too long!");
                return false;
            }
            Ref<String> name = readText(in, head.length);
            if (!name) {
                Logger::line(kLogError, "Stream descriptor cut short");
                return false;
            }
            name_ = name;
            return true;
        }
        case kStart: return readNumber(in, head.length, 8, "Start has wrong data size", start_);
        case kLength: return readNumber(in, head.length, 8, "Length has wrong data size", length_);
        case kBlockCount: return readNumber(in, head.length, 8, "blockCount has wrong data size", blockCount_);
        case kHighestBlock: return readNumber(in, head.length, 8, "Highest block has wrong data size", highestBlock_);
        case kStreamType: {
            u64 type = 0;
            if (!readNumber(in, head.length, 4, "stream type has wrong data size", type)) return false;
            streamType_ = static_cast<u32>(type);
            return true;
        }
        case kIncomplete:
            // Only noted here; the flag itself is settled at the end record. Mark then end gives
            // incomplete, end alone gives complete, and a file that stops without an end record
            // stays incomplete.
            incompleteSeen = true;
            break;
        case kDescriptorEnd:
            incomplete_ = incompleteSeen;
            done = true;
            break;
        default:
            break;
    }
    // Marks carry no data; any other record is skipped by its length.
    if (!skipBytes(in, head.length)) {
        Logger::line(kLogError, "Wrong format");
        return false;
    }
    return true;
}

bool StreamDescriptor::readFilter(const Ref<InStrm>& in, u32 length) {
    u8 b[4];
    // The length is tested before the read and the tag after it. Unlike an unknown record, which
    // is skipped, an unknown filter fails the whole descriptor.
    if (length != sizeof b || !readFully(*in, b, sizeof b) || le32(b) != ZlibFilter::kTag) {
        Logger::line(kLogError, "Invalid filter descriptor");
        return false;
    }
    Logger::line(kLogInfo, "ZLib compressed stream");
    Ref<ZlibFilter> filter = ZlibFilter::create();
    if (!filter->read(in)) return false;
    filters_.push_back(filter);
    return true;
}
