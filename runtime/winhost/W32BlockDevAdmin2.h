#pragma once
// The host's block-device administration: publishes the host's physical drives
// ("W32_PHYS_BD" + hex index) and drive letters ("W32_VOL_BD" + hex letter index, A = 0),
// tells where a volume lies on the physical drives, and mounts shadow copies as block
// devices. Every object speaks for the one host of the process (W32Host::current);
// without one (not hosted) every operation does nothing and answers false or empty.
#include "runtime/core/Containers.h"
#include "runtime/core/String.h"

class QRT_API W32VolumeLocation : public virtual Object {
public:
    W32VolumeLocation(u64 start, u64 count) : start_(start), count_(count) {}
    u64 start() const noexcept { return start_; }
    u64 count() const noexcept { return count_; }

private:
    u64 start_, count_;
};

class QRT_API W32BlockDevAdmin2 : public virtual Object {
public:
    static Ref<W32BlockDevAdmin2> create();

    virtual void start();
    virtual void stop();
    // Publishes the shadow copy at shadowPath under blockDeviceName.
    virtual bool mount(Ref<String> shadowPath, Ref<String> blockDeviceName);
    // The pieces of a published volume on the physical drives, in volume order.
    virtual Ref<TList<Ref<W32VolumeLocation>>> location(Ref<String> blockDeviceName);
};
