#pragma once
// The task an imaging factory returns when it refuses a job: it carries the fatal
// result code and does nothing. Once started, its (empty) thread has ended at once, so
// the caller sees it as over (finished, idle) besides its result code.
#include "engine/backup/ImageCopyTaskBase.h"

class FailedCopyTask : public ImageCopyTaskBase {
public:
    [[nodiscard]] static Ref<CopyTask> create(u32 code);

    void run() override {}
    [[nodiscard]] u32 resultCode() override { return code_; }
    [[nodiscard]] u32 blockBytes() override { return 0; }
    [[nodiscard]] bool verifyEnabled() override { return false; }

private:
    explicit FailedCopyTask(u32 code) : ImageCopyTaskBase(1, kNoLimit), code_(code) {}
    u32 code_;
};
