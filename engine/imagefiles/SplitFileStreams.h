#pragma once
// A split file: one stream of bytes stored as part files "base", "base.1", ... of
// bounded size on one file system. The output stream stages up to 0x20000 bytes and
// hands them to the part files, starting a new part when a staged write would reach the
// part size; the input stream reads the parts in turn until one is missing.
#include <memory>

#include "engine/imagefiles/PartFile.h"
#include "engine/imaging/FilterStreams.h"

class SplitOutStrm : public OutFilterBase {
public:
    static constexpr u32 kStageBytes = 0x20000;
    static constexpr u32 kMinPartSize = 512;

    // Null for a part size under 512 bytes. The first part is created on the first write.
    [[nodiscard]] static Ref<SplitOutStrm> create(Ref<PartFileHost> host, Ref<String> base, u32 partSize);
    ~SplitOutStrm() override;

    // A part could not be created, or a part that took fewer bytes than given no longer
    // holds what was written to it. A part that only ran out of room takes the repeated
    // rest of the write later.
    [[nodiscard]] bool failed() const noexcept { return failed_; }
    [[nodiscard]] u32 partsCreated() const noexcept { return nextPart_; }

    // Straight from the caller's bytes, the parts cut where the staging would cut them
    // (so they come out the same), each part's share in one write.
    [[nodiscard]] u32 writeThrough(const void* p, u32 n) override;

protected:
    [[nodiscard]] Ref<MemOutStrm> acquire() override;
    [[nodiscard]] u32 release(u32 n) override;
    void end() override;

private:
    SplitOutStrm(Ref<PartFileHost> host, Ref<String> base, u32 partSize);
    // Hands n bytes at data to the part files.
    [[nodiscard]] u32 put(const u8* data, u32 n);
    // Writes n bytes into the current part; false (after noting it) when it took fewer.
    [[nodiscard]] bool writeSpan(const u8* data, u32 n, u32& done);
    [[nodiscard]] bool startNextPart();
    [[nodiscard]] bool finishPart();
    void noteShortWrite();

    Ref<PartFileHost> host_;
    Ref<String> base_;
    u32 partSize_;
    u32 nextPart_ = 0;
    Ref<PartFile> part_;
    u64 inPart_ = 0;
    Ref<MemOutStrm> stage_ = MemOutStrm::create(kStageBytes);
    bool failed_ = false;
    bool ended_ = false;
};

class SplitInStrm : public InFilterBase {
public:
    static constexpr u32 kStageBytes = 0x20000;
    static constexpr u32 kReadAlign = 4096;
    static constexpr u64 kLengthUnknown = ~u64(0);

    // Null when part 0 cannot be opened. With an expected length, an input that ends
    // before it (a missing or short part) is logged and marked short.
    [[nodiscard]] static Ref<SplitInStrm> open(Ref<PartFileHost> host, Ref<String> base, u64 expectedLength = kLengthUnknown);

    // Every part was read to its end and, with an expected length, it was reached.
    [[nodiscard]] bool complete() const noexcept { return ended_ && !failed_ && !shortfall_; }
    [[nodiscard]] bool failed() const noexcept { return failed_; }
    [[nodiscard]] bool shortfall() const noexcept { return shortfall_; }
    [[nodiscard]] u64 bytesRead() const noexcept { return total_; }

protected:
    [[nodiscard]] Ref<MemInStrm> fetch(u32 n) override;
    void drop(u32 n) override;

private:
    SplitInStrm(Ref<PartFileHost> host, Ref<String> base, u64 expectedLength);
    [[nodiscard]] bool openNextPart();
    void noteEnd(const Ref<String>& missingPart);

    Ref<PartFileHost> host_;
    Ref<String> base_;
    u64 expected_;
    u32 nextPart_ = 0;
    Ref<PartFile> part_;
    u64 position_ = 0;
    std::unique_ptr<u8[]> buffer_{new u8[kStageBytes]};
    u32 held_ = 0;
    u64 total_ = 0;
    Ref<MemInStrm> view_ = MemInStrm::create();
    bool ended_ = false;
    bool failed_ = false;
    bool shortfall_ = false;
};
