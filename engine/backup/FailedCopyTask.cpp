/*
 * Wraps a refusal code in a task, returned as a plain CopyTask.
 */
#include "engine/backup/FailedCopyTask.h"

Ref<CopyTask> FailedCopyTask::create(u32 code) { return Ref<CopyTask>(new FailedCopyTask(code)); }
