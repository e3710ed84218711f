#pragma once
// Convenience bases for BlockDev implementations.
//
// BlockDevBase keeps the transfer buffer and implements the buffer operations on top of
// read/write, and answers "N/A"-free defaults (null identity strings, no options).
// ForwardingBlockDev passes every operation to an inner device; subclasses override
// what they change.
#include "runtime/blockdev/BlockDev.h"

class QRT_API BlockDevBase : public BlockDev {
public:
    u32 readToBuffer(u64 lba, u32 count, u32 offset) override;
    u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override;
    bool setBuffer(Ref<PMem> buffer) override;
    Ref<String> controllerText() override { return nullptr; }
    Ref<String> channelText() override { return nullptr; }
    Ref<String> deviceText() override { return nullptr; }
    Ref<String> unitText() override { return nullptr; }
    Ref<String> model() override { return nullptr; }
    Ref<String> serial() override { return nullptr; }
    Ref<String> vendor() override { return nullptr; }
    Ref<String> revision() override { return nullptr; }
    u32 supportedOptions() override { return 0; }
    u32 options() override { return 0; }
    u32 setOptions(u32) override { return 0; }
    u32 cacheSize() override { return 0; }
    u32 auxFlag() override { return 0; }

protected:
    Ref<PMem> buffer() const;
    // The bytes of b for count sectors at offset, or null when they do not fit.
    u8* bufferSpan(const Ref<PMem>& b, u32 count, u32 offset);

private:
    mutable std::mutex bufferMutex_;
    Ref<PMem> buffer_;
};

class QRT_API ForwardingBlockDev : public BlockDev {
public:
    explicit ForwardingBlockDev(Ref<BlockDev> inner) : inner_(std::move(inner)) {}
    u32 sectorSize() override { return inner_->sectorSize(); }
    u64 sectorCount() override { return inner_->sectorCount(); }
    u32 readToBuffer(u64 lba, u32 count, u32 offset) override { return inner_->readToBuffer(lba, count, offset); }
    u32 read(u64 lba, u32 count, void* dst) override { return inner_->read(lba, count, dst); }
    u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override { return inner_->writeFromBuffer(lba, count, offset); }
    u32 write(u64 lba, u32 count, const void* src) override { return inner_->write(lba, count, src); }
    bool setBuffer(Ref<PMem> buffer) override { return inner_->setBuffer(std::move(buffer)); }
    Ref<String> controllerText() override { return inner_->controllerText(); }
    Ref<String> channelText() override { return inner_->channelText(); }
    Ref<String> deviceText() override { return inner_->deviceText(); }
    Ref<String> unitText() override { return inner_->unitText(); }
    Ref<String> model() override { return inner_->model(); }
    Ref<String> serial() override { return inner_->serial(); }
    Ref<String> vendor() override { return inner_->vendor(); }
    Ref<String> revision() override { return inner_->revision(); }
    u32 supportedOptions() override { return inner_->supportedOptions(); }
    u32 options() override { return inner_->options(); }
    u32 setOptions(u32 requested) override { return inner_->setOptions(requested); }
    u32 cacheSize() override { return inner_->cacheSize(); }
    u32 auxFlag() override { return inner_->auxFlag(); }
    const Ref<BlockDev>& inner() const noexcept { return inner_; }

private:
    Ref<BlockDev> inner_;
};
