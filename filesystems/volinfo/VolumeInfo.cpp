#include "filesystems/volinfo/VolumeInfo.h"

#include "engine/base/LogTee.h"
#include "engine/base/Logger.h"
#include "engine/base/RunOnce.h"
#include "engine/base/WindowBlockDev.h"
#include "filesystems/Storage.h"
#include "filesystems/fat/FatVolume.h"
#include "filesystems/volinfo/FATVolumeInfo.h"
#include "filesystems/volinfo/NTFSVolumeInfo.h"
#include "filesystems/volinfo/ProbedVolumeInfo.h"

namespace {
constexpr u32 kLogFileBytes = 0x80000;

// What the creation thread runs; it holds the device, so a thread that outlives the
// caller's wait still has everything it touches.
class VolumeInfoJob : public virtual Object {
public:
    explicit VolumeInfoJob(Ref<BlockDevice> device) : device_(std::move(device)) {}
    Ref<VolumeInfo> run() { return VolumeInfo::createFromDevice(device_); }

private:
    Ref<BlockDevice> device_;
};

// The volume as the imaging code will find it: through the read/write NTFS driver,
// mounted over a storage that takes no writes.
[[nodiscard]] Ref<VolumeInfo> createNtfs(const Ref<BlockDev>& device) {
    Ref<Storage> storage = StorageWrapper::create(device, false);
    if (!storage) return nullptr;
    Ref<NTFSFileSys> driver(new NTFSFileSys(storage));
    if (driver->ensureMounted()) return NTFSVolumeInfo::create(driver, device->sectorSize());
    if (driver->isDirty()) {
        Logger::line(kLogInfo, "NTFS volume is marked dirty");
        return DirtyNTFSVolumeInfo::create();
    }
    return nullptr;
}
} // namespace

Ref<VolumeInfo> VolumeInfo::create(Ref<BlockDev> device) { return createWithin(std::move(device), kCreateTimeoutMs); }

Ref<VolumeInfo> VolumeInfo::createWithin(Ref<BlockDev> device, u64 timeoutMs) {
    if (!device) return nullptr;
    // Beside the logs that running tasks write, never in their place.
    (void)attachLogFile("sievra.log", kLogFileBytes);
    Ref<SubRangeDevice> whole = SubRangeDevice::create(device, false, 0, SubRangeDevice::kAll);
    if (!whole) return nullptr;
    auto job = makeRef<VolumeInfoJob>(Ref<BlockDevice>(whole));
    auto once = RunOnce<VolumeInfoJob, Ref<VolumeInfo>>::create(job, &VolumeInfoJob::run);
    if (!once || !once->join(timeoutMs)) {
        Logger::line(kLogWarning, "Creation of VolumeInfo probably failed");
        return nullptr;
    }
    return once->result();
}

Ref<VolumeInfo> VolumeInfo::createFromDevice(Ref<BlockDevice> device) {
    if (!device) return nullptr;
    // The volume is only looked at: every driver below sees a device that takes no writes.
    Ref<BlockDev> readOnly = WindowBlockDev::create(device, false, 0, WindowBlockDev::kAll);
    if (!readOnly) return nullptr;
    if (Ref<VolumeInfo> ntfs = createNtfs(readOnly)) return ntfs;
    if (Ref<FatVolume> fat = FatVolume::openVolume(readOnly)) return FATVolumeInfo::create(fat);
    return ProbedVolumeInfo::create(FileSystem::probe(readOnly), readOnly->sectorSize());
}
