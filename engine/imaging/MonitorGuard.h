#pragma once
// Holds a monitor for a scope and keeps the monitor alive meanwhile.
#include "runtime/core/Thread.h"

class MonitorGuard {
public:
    explicit MonitorGuard(Ref<Mon> monitor) : monitor_(std::move(monitor)) { if (monitor_) monitor_->enter(); }
    ~MonitorGuard() { if (monitor_) monitor_->exit(); }
    MonitorGuard(const MonitorGuard&) = delete;
    MonitorGuard& operator=(const MonitorGuard&) = delete;

private:
    Ref<Mon> monitor_;
};
