/*
 * A decorator around another CopyTask: control calls, progress, options and per-target counters go
 * straight to the inner task, which keeps all the running state. Three answers differ:
 * readErrors(), copyCompleted() and resultCode(). The wrapper itself holds just the reference and
 * a fixed count, so it has no state of its own to synchronise.
 */
#pragma once
// The used-blocks task of a raw restore whose image holds fewer sectors than its header
// records (a backup that was cancelled): it runs the copy of what is there unchanged
// and adds the missing sectors to the read errors and a fatal result code (the image
// cannot be read whole), so the restore never ends as a success.
#include "engine/CopyTask.h"

class RawShortfallTask : public CopyTask {
public:
    // Returns null for a null inner; the constructor is private, so the forwarding methods can use
    // inner_ without a check.
    [[nodiscard]] static Ref<CopyTask> create(Ref<CopyTask> inner, u64 missingSectors);

    void start() override { inner_->start(); }
    void pause() override { inner_->pause(); }
    void resume() override { inner_->resume(); }
    void stop() override { inner_->stop(); }
    void setThrottle(u32 sleepMs, u32 everyChunks) override { inner_->setThrottle(sleepMs, everyChunks); }
    [[nodiscard]] u32 auxValue() override { return inner_->auxValue(); }
    [[nodiscard]] u64 sectorsToCopy() override { return inner_->sectorsToCopy(); }
    [[nodiscard]] u64 sectorsCopied() override { return inner_->sectorsCopied(); }
    [[nodiscard]] u32 state() override { return inner_->state(); }
    [[nodiscard]] bool finished() override { return inner_->finished(); }
    // The missing sectors count from the first call on, not just at the end: with 100 missing and
    // 3 inner errors this returns 103.
    [[nodiscard]] u64 readErrors() override { return inner_->readErrors() + missing_; }
    [[nodiscard]] u64 targetWriteErrors(u32 t) override { return inner_->targetWriteErrors(t); }
    [[nodiscard]] u64 writeErrors() override { return inner_->writeErrors(); }
    [[nodiscard]] u64 targetVerifyErrors(u32 t) override { return inner_->targetVerifyErrors(t); }
    [[nodiscard]] u64 verifyErrors() override { return inner_->verifyErrors(); }
    [[nodiscard]] u64 targetVerifyReadErrors(u32 t) override { return inner_->targetVerifyReadErrors(t); }
    [[nodiscard]] u64 verifyReadErrors() override { return inner_->verifyReadErrors(); }
    void notify() override { inner_->notify(); }
    [[nodiscard]] bool verifyEnabled() override { return inner_->verifyEnabled(); }
    void setVerifyEnabled(bool enabled) override { inner_->setVerifyEnabled(enabled); }
    [[nodiscard]] u32 blockBytes() override { return inner_->blockBytes(); }
    [[nodiscard]] u32 blockSectors() override { return inner_->blockSectors(); }
    [[nodiscard]] bool verifyCompleted() override { return inner_->verifyCompleted(); }
    // Stays false even after the inner copy has run to its end, so a caller that waits for the end
    // must use finished(), which is passed on.
    [[nodiscard]] bool copyCompleted() override { return false; }
    [[nodiscard]] u32 resultCode() override;
    [[nodiscard]] u64 totalSectors() override { return inner_->totalSectors(); }
    [[nodiscard]] u64 totalSectorsDone() override { return inner_->totalSectorsDone(); }
    [[nodiscard]] u64 sectorsWritten(u32 t) override { return inner_->sectorsWritten(t); }
    [[nodiscard]] u64 targetPosition(u32 t) override { return inner_->targetPosition(t); }
    [[nodiscard]] bool targetFailed(u32 t) override { return inner_->targetFailed(t); }
    [[nodiscard]] u32 getOption(u32 index) override { return inner_->getOption(index); }
    void setOption(u32 index, u32 value, u32 extra) override { inner_->setOption(index, value, extra); }
    [[nodiscard]] bool hasOption(u32 index) override { return inner_->hasOption(index); }

    const Ref<CopyTask>& inner() const noexcept { return inner_; }

private:
    RawShortfallTask(Ref<CopyTask> inner, u64 missing) : inner_(std::move(inner)), missing_(missing) {}
    Ref<CopyTask> inner_;
    // Added to readErrors() alone; sectorsToCopy() and totalSectors() are passed on without it.
    u64 missing_;
};
