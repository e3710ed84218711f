#pragma once
// The description of one stream of an image: its data file's name, where its area
// starts on the source, the size of its block stream, how many blocks it holds and the
// highest one, its type, its filters and whether it was completed.
#include <vector>

#include "engine/imaging/ContainerRecords.h"
#include "engine/imaging/StreamFilter.h"

// What one decode of a stream met.
struct StreamReadout {
    u64 blocks = 0;          // blocks decoded
    u64 bytes = 0;           // bytes of the data file consumed
    bool ended = false;      // the end record was reached
    bool shortfall = false;  // the data file was shorter than its recorded length
};

class StreamDescriptor : public ContainerItem {
public:
    // Whether a decode read the stream whole as recorded: its end record reached, every
    // recorded block and byte read, the file not short, the stream not marked
    // incomplete. The restore and the backup's verification judge a stream by it alike.
    [[nodiscard]] static bool readWhole(u64 blockCount, u64 length, bool incomplete, const StreamReadout& r) {
        return r.ended && !r.shortfall && !incomplete && r.blocks == blockCount && r.bytes == length;
    }
    [[nodiscard]] bool readWhole(const StreamReadout& r) const { return readWhole(blockCount_, length_, incomplete_, r); }

    // A new descriptor: all numbers 0, marked incomplete.
    [[nodiscard]] static Ref<StreamDescriptor> create(Ref<String> name = nullptr);

    [[nodiscard]] bool write(const Ref<OutStrm>& out) override;
    [[nodiscard]] bool read(const Ref<InStrm>& in) override;

    const Ref<String>& name() const noexcept { return name_; }
    [[nodiscard]] u64 start() const noexcept { return start_; }
    [[nodiscard]] u64 length() const noexcept { return length_; }
    [[nodiscard]] u64 blockCount() const noexcept { return blockCount_; }
    [[nodiscard]] u64 highestBlock() const noexcept { return highestBlock_; }
    [[nodiscard]] u32 streamType() const noexcept { return streamType_; }
    [[nodiscard]] bool incomplete() const noexcept { return incomplete_; }
    [[nodiscard]] size_t filterCount() const noexcept { return filters_.size(); }
    [[nodiscard]] Ref<StreamFilter> getFilter(size_t i) const { return i < filters_.size() ? filters_[i] : nullptr; }
    [[nodiscard]] bool hasFilter(u32 tag) const;

    void setName(Ref<String> name) { name_ = std::move(name); }
    void setStart(u64 v) noexcept { start_ = v; }
    void setLength(u64 v) noexcept { length_ = v; }
    void setBlockCount(u64 v) noexcept { blockCount_ = v; }
    void setHighestBlock(u64 v) noexcept { highestBlock_ = v; }
    void setStreamType(u32 v) noexcept { streamType_ = v; }
    void setIncomplete(bool v) noexcept { incomplete_ = v; }
    void addFilter(Ref<StreamFilter> filter) { if (filter) filters_.push_back(std::move(filter)); }

private:
    StreamDescriptor() = default;
    [[nodiscard]] bool readRecord(InStrm& in, const container::RecordHead& head, bool& done, bool& incompleteSeen);
    [[nodiscard]] bool readFilter(const Ref<InStrm>& in, u32 length);

    u64 length_ = 0;
    Ref<String> name_;
    std::vector<Ref<StreamFilter>> filters_;
    u64 start_ = 0;
    u64 blockCount_ = 0;
    u32 streamType_ = 0;
    u64 highestBlock_ = 0;
    bool incomplete_ = true;
};
