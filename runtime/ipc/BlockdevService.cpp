/*
 * Joins a named channel to a block-device server: the thread started in create hands over one
 * request at a time and finishes it before taking the next, until stop() closes the channel and
 * receive() gives null.
 */
#include "runtime/ipc/BlockdevService.h"

Ref<BlockdevService> BlockdevService::create2(std::string_view name, Ref<BlockDevice> device) {
    if (!device) return nullptr;
    // Read before the call, since device may already be moved from while the arguments are
    // evaluated.
    const u32 limit = device->maxTransfer();
    return create(name, std::move(device), limit);
}

Ref<BlockdevService> BlockdevService::create(std::string_view name, Ref<BlockDev> device, u32 maxTransfer) {
    Ref<BlockDevServer> server = BlockDevServer::create(std::move(device), maxTransfer);
    if (!server) return nullptr;
    // Every connection is accepted and the end of one needs no work: no manager.
    Ref<Chn> channel = Chn::create(nullptr, name);
    if (!channel) return nullptr;
    Ref<BlockdevService> service(new BlockdevService(channel, server));
    if (!Thd::spawn(name, kPriority, Thd::kDefaultStack, service)) {
        channel->close();
        return nullptr;
    }
    return service;
}

void BlockdevService::stop() { channel_->close(); }

void BlockdevService::run() {
    while (Ref<InMsg> request = channel_->receive()) server_->serve(*request);
}
