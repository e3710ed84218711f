#include "filesystems/Storage.h"

#include "engine/base/Logger.h"

Ref<Storage> StorageWrapper::create(Ref<BlockDev> device, bool writable) {
    if (!device) {
        Logger::line(kLogWarning, "StorageWrapper::create got NULL BlockDev");
        return nullptr;
    }
    return Ref<Storage>(new StorageWrapper(std::move(device), writable));
}

StorageBufferInfo StorageWrapper::attachBuffer(Ref<PMem> buffer) {
    // The record is all zeros whatever the device answers; a refused buffer only means
    // that the buffer transfers move nothing, which read and write do not use.
    (void)device_->setBuffer(std::move(buffer));
    return {};
}

bool StorageWrapper::detachBuffer(const StorageBufferInfo&) { return device_->setBuffer(nullptr); }

u32 StorageWrapper::read(u64 first, u32 count, IoBuffer destination, u32) {
    if (!destination.memory) return 0;
    return device_->read(first, count, destination.memory);
}

u32 StorageWrapper::write(u64 first, u32 count, IoBuffer source, u32) {
    if (!writable_ || !source.memory) return 0;
    return device_->write(first, count, source.memory);
}
