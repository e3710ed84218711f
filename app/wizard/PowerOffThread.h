#pragma once
// Hosted on Windows: the watcher that turns the host's close request (system command
// 0x8003 answering non-zero) into the program's own close path. It polls every 200 ms
// and, for each request, posts one close request to the event thread, where
// WizardApp::closeRequest runs under the application lock. A request still waiting to
// run is not posted twice.
#include <atomic>
#include <functional>

#include "runtime/core/Thread.h"

class PowerOffThread : public Exec {
public:
    static constexpr u32 kPollMs = 200;
    static constexpr u32 kCloseQueryCommand = 0x8003;

    // closeRequest runs on the event thread under the lock; the default asks the
    // application object.
    static Ref<PowerOffThread> create(std::function<void()> closeRequest = nullptr);
    // Polls until the thread is cancelled.
    void run() override;

private:
    explicit PowerOffThread(std::function<void()> closeRequest) : closeRequest_(std::move(closeRequest)) {}
    void postCloseRequest();

    std::function<void()> closeRequest_;
    std::atomic<bool> pending_{false};
};

// Starts the watcher on the thread "PowerOffThread" (priority 8, stack 0x10000); null
// when the thread could not be started.
Ref<Thd> startPowerOffThread(std::function<void()> closeRequest = nullptr);
