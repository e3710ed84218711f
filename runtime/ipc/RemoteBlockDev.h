#pragma once
// The client side of the block-device request protocol: a BlockDev for a device that
// another process serves on a channel of the device's name.
//
// BlockDev::create(name) finds such devices by itself (this runtime installs the
// resolver): a name without a channel costs one look at the file system, no connect.
//
// Read and Write are split into requests of the server's per-request limit and stop at
// the first short answer. The buffer operations move the data through the shared
// memory given to setBuffer (it must come from PMem::create, or be a slice of such a
// buffer); only the request travels on the channel. Identity strings are fetched once.
#include <mutex>
#include <string_view>

#include "runtime/ipc/BlockDevice.h"
#include "runtime/ipc/Chn.h"

class QRT_API RemoteBlockDev : public BlockDev {
public:
    // The limit assumed for servers that do not tell theirs.
    static constexpr u32 kDefaultLimit = 256;
    // Read and Write requests carry at most this much data, whatever the server allows.
    static constexpr u32 kMaxRequestBytes = 8u << 20;

    // Null when no process serves name (or it does not answer).
    static Ref<RemoteBlockDev> open(std::string_view name);

    u32 sectorSize() override { return sectorSize_; }
    u64 sectorCount() override;
    u32 readToBuffer(u64 lba, u32 count, u32 offset) override;
    u32 read(u64 lba, u32 count, void* dst) override;
    u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override;
    u32 write(u64 lba, u32 count, const void* src) override;
    bool setBuffer(Ref<PMem> buffer) override;
    Ref<String> controllerText() override { return identity(0); }
    Ref<String> channelText() override { return identity(1); }
    Ref<String> deviceText() override { return identity(2); }
    Ref<String> unitText() override { return identity(3); }
    Ref<String> model() override { return identity(4); }
    Ref<String> serial() override { return identity(5); }
    Ref<String> vendor() override { return identity(6); }
    Ref<String> revision() override { return identity(7); }
    u32 supportedOptions() override { return simple(BlockDevRequest::SupportedOptions); }
    u32 options() override { return simple(BlockDevRequest::Options); }
    u32 setOptions(u32 requested) override;
    u32 cacheSize() override { return simple(BlockDevRequest::CacheSize); }
    u32 auxFlag() override { return simple(BlockDevRequest::AuxFlag); }

    // The server's per-request limit for Read and Write.
    u32 transferLimit() const noexcept { return limit_; }

private:
    explicit RemoteBlockDev(Ref<ChnClient> client) : client_(std::move(client)) {}
    Ref<InMsg> call(const Ref<OutMsg>& request) { return client_->call(request); }
    u32 simple(BlockDevRequest kind);
    u32 bufferTransfer(BlockDevRequest kind, u64 lba, u32 count, u32 offset);
    Ref<String> identity(u32 index);

    Ref<ChnClient> client_;
    u32 sectorSize_ = 512;
    u32 limit_ = kDefaultLimit;
    std::mutex mutex_;  // guards buffer_ and the identity strings
    Ref<PMem> buffer_;
    bool haveIdentity_ = false;
    Ref<String> identity_[8];
};
