#pragma once
// Staged filter streams. A derived stream owns a staging buffer and hands it out for
// zero-copy transfers: getBuffer/commit on the output side and getData/consume on the
// input side lock the stream between the two calls, and every other transfer is
// refused (with a warning) while it is locked.
#include "engine/imaging/MemStreams.h"

class OutFilterBase : public OutStrm {
public:
    [[nodiscard]] u32 write(const void* p, u32 n) override;
    // Copies at most one staging buffer; a write of 0 bytes ends the stream.
    [[nodiscard]] virtual u32 writeThrough(const void* p, u32 n);
    // The staging buffer to fill in place (position 0), or null while locked.
    [[nodiscard]] virtual Ref<MemOutStrm> getBuffer();
    // Passes on the first n bytes of the buffer that getBuffer gave; answers how many.
    [[nodiscard]] virtual u32 commit(u32 n);
    // The end of the data.
    virtual void eof();

    [[nodiscard]] bool isLocked() const noexcept { return locked_; }

protected:
    [[nodiscard]] virtual Ref<MemOutStrm> acquire() = 0;
    [[nodiscard]] virtual u32 release(u32 n) = 0;
    virtual void end() = 0;

private:
    bool locked_ = false;
};

class InFilterBase : public InStrm {
public:
    [[nodiscard]] u32 read(void* p, u32 n) override;
    // Copies at most what the stream holds at once.
    [[nodiscard]] virtual u32 readThrough(void* p, u32 n);
    // The bytes available at once (at most n), read in place; null while locked.
    [[nodiscard]] Ref<MemInStrm> getData(u32 n);
    // Removes n bytes that getData offered and unlocks.
    void consume(u32 n);

    [[nodiscard]] bool isLocked() const noexcept { return locked_; }

protected:
    [[nodiscard]] virtual Ref<MemInStrm> fetch(u32 n) = 0;
    virtual void drop(u32 n) = 0;

private:
    bool locked_ = false;
};
