/*
 * Runs the work, then the completion on the same thread; an empty function is skipped, not called.
 */
#include "app/wizard/ThreadCall.h"

#include "runtime/gui/App.h"

Ref<ThreadCall> ThreadCall::create(std::function<void()> work, std::function<void()> completion) {
    return Ref<ThreadCall>(new ThreadCall(std::move(work), std::move(completion)));
}

void ThreadCall::run() {
    if (work_) work_();
    AppLock lock;
    if (completion_) completion_();
}
