#pragma once
// The runtime's block-device service: serves the block-device request protocol on a
// channel of the device's name for a device object of this program, on a thread of
// its own, so that any process opens it with BlockDev::create(name).
//
// The service runs until stop() or the end of the program; the thread keeps it alive,
// so a program may drop its reference (or return from main through Program::finish).
#include <string_view>

#include "runtime/core/Thread.h"
#include "runtime/ipc/BlockDevServer.h"
#include "runtime/ipc/Chn.h"

class QRT_API BlockdevService : public Exec {
public:
    static constexpr u32 kPriority = 12;

    // Serves a driver's device under name, limited to its maxTransfer per request. Null
    // when the name is invalid or taken, or the thread cannot start.
    static Ref<BlockdevService> create2(std::string_view name, Ref<BlockDevice> device);
    // Serves any block device with the given per-request limit in sectors.
    static Ref<BlockdevService> create(std::string_view name, Ref<BlockDev> device, u32 maxTransfer);

    // Withdraws the name and ends the thread.
    void stop();
    const Ref<String>& name() const noexcept { return channel_->name(); }

    void run() override;

private:
    BlockdevService(Ref<Chn> channel, Ref<BlockDevServer> server)
        : channel_(std::move(channel)), server_(std::move(server)) {}
    Ref<Chn> channel_;
    Ref<BlockDevServer> server_;
};
