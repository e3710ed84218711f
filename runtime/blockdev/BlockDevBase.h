#pragma once
// Convenience bases for BlockDev implementations.
//
// BlockDevBase keeps the transfer buffer and implements the buffer operations on top of
// read/write, and answers "N/A"-free defaults (null identity strings, no options).
// ForwardingBlockDev passes every operation to an inner device; subclasses override
// what they change.
#include "runtime/blockdev/BlockDev.h"
#include "runtime/blockdev/IdentityForwarder.h"

class QRT_API BlockDevBase : public BlockDev {
public:
    [[nodiscard]] u32 readToBuffer(u64 lba, u32 count, u32 offset) override;
    [[nodiscard]] u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override;
    [[nodiscard]] bool setBuffer(Ref<PMem> buffer) override;
    [[nodiscard]] Ref<String> controllerText() override { return nullptr; }
    [[nodiscard]] Ref<String> channelText() override { return nullptr; }
    [[nodiscard]] Ref<String> deviceText() override { return nullptr; }
    [[nodiscard]] Ref<String> unitText() override { return nullptr; }
    [[nodiscard]] Ref<String> model() override { return nullptr; }
    [[nodiscard]] Ref<String> serial() override { return nullptr; }
    [[nodiscard]] Ref<String> vendor() override { return nullptr; }
    [[nodiscard]] Ref<String> revision() override { return nullptr; }
    [[nodiscard]] u32 supportedOptions() override { return 0; }
    [[nodiscard]] u32 options() override { return 0; }
    [[nodiscard]] u32 setOptions(u32) override { return 0; }
    [[nodiscard]] u32 cacheSize() override { return 0; }
    [[nodiscard]] u32 auxFlag() override { return 0; }

protected:
    [[nodiscard]] Ref<PMem> buffer() const;
    // The bytes of b for count sectors at offset, or null when they do not fit.
    [[nodiscard]] u8* bufferSpan(const Ref<PMem>& b, u32 count, u32 offset);

private:
    mutable std::mutex bufferMutex_;
    Ref<PMem> buffer_;
};

class QRT_API ForwardingBlockDev : public IdentityForwarder<BlockDev> {
public:
    explicit ForwardingBlockDev(Ref<BlockDev> inner) : IdentityForwarder(std::move(inner)) {}
    [[nodiscard]] u32 sectorSize() override { return inner_->sectorSize(); }
    [[nodiscard]] u64 sectorCount() override { return inner_->sectorCount(); }
    [[nodiscard]] u32 readToBuffer(u64 lba, u32 count, u32 offset) override { return inner_->readToBuffer(lba, count, offset); }
    [[nodiscard]] u32 read(u64 lba, u32 count, void* dst) override { return inner_->read(lba, count, dst); }
    [[nodiscard]] u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override { return inner_->writeFromBuffer(lba, count, offset); }
    [[nodiscard]] u32 write(u64 lba, u32 count, const void* src) override { return inner_->write(lba, count, src); }
    [[nodiscard]] bool setBuffer(Ref<PMem> buffer) override { return inner_->setBuffer(std::move(buffer)); }
    // A subclass that moves its sectors elsewhere on the inner device says so here too.
    void readAhead(u64 lba, u32 count) override {
        if (const u32 n = clip(lba, count, sectorCount())) inner_->readAhead(lba, n);
    }
};
