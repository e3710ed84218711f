#pragma once
// The used-blocks task of a raw restore whose image holds fewer sectors than its header
// records (a backup that was cancelled): it runs the copy of what is there unchanged
// and adds the missing sectors to the read errors and a fatal result code (the image
// cannot be read whole), so the restore never ends as a success.
#include "engine/CopyTask.h"

class RawShortfallTask : public CopyTask {
public:
    static Ref<CopyTask> create(Ref<CopyTask> inner, u64 missingSectors);

    void start() override { inner_->start(); }
    void pause() override { inner_->pause(); }
    void resume() override { inner_->resume(); }
    void stop() override { inner_->stop(); }
    void setThrottle(u32 sleepMs, u32 everyChunks) override { inner_->setThrottle(sleepMs, everyChunks); }
    u32 auxValue() override { return inner_->auxValue(); }
    u64 sectorsToCopy() override { return inner_->sectorsToCopy(); }
    u64 sectorsCopied() override { return inner_->sectorsCopied(); }
    u32 state() override { return inner_->state(); }
    bool finished() override { return inner_->finished(); }
    u64 readErrors() override { return inner_->readErrors() + missing_; }
    u64 targetWriteErrors(u32 t) override { return inner_->targetWriteErrors(t); }
    u64 writeErrors() override { return inner_->writeErrors(); }
    u64 targetVerifyErrors(u32 t) override { return inner_->targetVerifyErrors(t); }
    u64 verifyErrors() override { return inner_->verifyErrors(); }
    u64 targetVerifyReadErrors(u32 t) override { return inner_->targetVerifyReadErrors(t); }
    u64 verifyReadErrors() override { return inner_->verifyReadErrors(); }
    void notify() override { inner_->notify(); }
    bool verifyEnabled() override { return inner_->verifyEnabled(); }
    void setVerifyEnabled(bool enabled) override { inner_->setVerifyEnabled(enabled); }
    u32 blockBytes() override { return inner_->blockBytes(); }
    u32 blockSectors() override { return inner_->blockSectors(); }
    bool verifyCompleted() override { return inner_->verifyCompleted(); }
    bool copyCompleted() override { return false; }
    u32 resultCode() override;
    u64 totalSectors() override { return inner_->totalSectors(); }
    u64 totalSectorsDone() override { return inner_->totalSectorsDone(); }
    u64 sectorsWritten(u32 t) override { return inner_->sectorsWritten(t); }
    u64 targetPosition(u32 t) override { return inner_->targetPosition(t); }
    bool targetFailed(u32 t) override { return inner_->targetFailed(t); }
    u32 getOption(u32 index) override { return inner_->getOption(index); }
    void setOption(u32 index, u32 value, u32 extra) override { inner_->setOption(index, value, extra); }
    bool hasOption(u32 index) override { return inner_->hasOption(index); }

    const Ref<CopyTask>& inner() const noexcept { return inner_; }

private:
    RawShortfallTask(Ref<CopyTask> inner, u64 missing) : inner_(std::move(inner)), missing_(missing) {}
    Ref<CopyTask> inner_;
    u64 missing_;
};
