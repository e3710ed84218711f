/*
 * Builds the wrapper around a copy task and works out its result code, where a fatal inner code
 * wins.
 */
#include "engine/restore/RawShortfallTask.h"

Ref<CopyTask> RawShortfallTask::create(Ref<CopyTask> inner, u64 missingSectors) {
    if (!inner) return nullptr;
    return Ref<CopyTask>(new RawShortfallTask(std::move(inner), missingSectors));
}

u32 RawShortfallTask::resultCode() {
    const u32 code = inner_->resultCode();
    return isFatalResult(static_cast<s32>(code)) ? code : kResultImageOpen;
}
