// The image backup factories: every check that can be made before copying, the shared
// transfer buffer cut into slices, and the container or raw backup task.
#include <algorithm>

#include "engine/backup/FailedCopyTask.h"
#include "engine/backup/ImageBackupTask.h"
#include "engine/backup/ImagingCopyTask.h"
#include "engine/backup/RawImageBackupTask.h"
#include "engine/base/Logger.h"
#include "engine/base/WindowBlockDev.h"
#include "engine/copy/MultiSievraTask.h"
#include "engine/copy/TargetSync.h"
#include "engine/imagefiles/FatImageAccessor.h"
#include "engine/imagefiles/LoopbackBlockDev.h"
#include "engine/imagefiles/NtfsImageAccessor.h"
#include "engine/imagefiles/W32ImageAccessor.h"
#include "engine/imaging/ImagingLog.h"
#include "runtime/winhost/W32FileSys.h"

namespace {

constexpr u32 kAlign = 4096;
constexpr u32 kImageBlockBytes = 512;
constexpr u64 kLargestBuffer = 0x80000000;
// Longest part file of a raw image, one byte short of 2 GiB.
constexpr u32 kRawPartBytes = 0x7FFFFFFF;

// Takes the product in 64 bits and clamps it before narrowing. A 1 GiB setting with three targets
// asks for 4 GiB, which would become 0 in 32 bits; it becomes 2 GiB instead.
[[nodiscard]] u32 requestSize(u64 bytes) { return u32(std::min(bytes, kLargestBuffer)); }

// The file system holding a target's image files, opened once for the folder, the
// header and (raw images) the loopback device's part files alike.
struct TargetFiles {
    Ref<BlockDev> window;
    Ref<BufferedBlockDevice> device;
    // At most one of fat and ntfs is set; both stay null when neither mounts.
    Ref<FatVolume> fat;
    Ref<HandleFileSystem> ntfs;
    Ref<FSImageAccessorFactory> factory;

    // Opens window, cache and file system in turn, each step needing the one before. FAT is tried
    // first and NTFS only if that fails. Without either a factory is still made, but from a null
    // accessor, so the code here tests accessor() before using it.
    static TargetFiles open(const Ref<Medium>& target, const Ref<BlockBuffer>& slice) {
        TargetFiles f;
        f.window = MultiSievraTask::openMedium(target, true);
        f.device = f.window && slice ? BufferedBlockDevice::create(f.window, true, 0, slice) : nullptr;
        if (f.device) f.fat = FatVolume::openVolume(f.device);
        if (f.device && !f.fat) f.ntfs = mountNtfs(f.device);
        Ref<FSImageAccessor> accessor;
        if (f.fat) accessor = FatImageAccessor::create(f.fat);
        else if (f.ntfs) accessor = NtfsImageAccessor::create(f.ntfs);
        if (!accessor) Logger::line(kLogWarning, "No FAT or NTFS file system on the target");
        f.factory = FSImageAccessorFactory::create(accessor);
        return f;
    }

    // The file system's metadata and the cached window, written to the medium (which
    // the task commits after).
    bool writeBack() const {
        // The file system goes first because its metadata lands in the cached window, which is
        // flushed next. The window is flushed even if this step failed.
        const bool files = !factory->accessor() || factory->accessor()->flush();
        return (!device || device->flush()) && files;
    }
    // All of it, and the medium under them committed.
    bool flush() const { return writeBack() && commitTarget(window); }
};

// The raw targets collected by a factory: the loopback devices as media, and the
// images whose "data" stream the task completes.
struct RawTargets {
    // The three lists grow together, so an index names the same target in each.
    Ref<MediumList> media = MediumList::create();
    std::vector<RawImageTarget> images;
    std::vector<Ref<LoopbackBlockDev>> loops;

    // False when there is no loopback device.
    bool add(Ref<LoopbackBlockDev> loop, RawImageTarget image) {
        if (!loop) return false;
        loop->setSectorCount(image.sectors);
        media->append(Medium::create(loop, 0, String::create()));
        loops.push_back(std::move(loop));
        images.push_back(std::move(image));
        return true;
    }

    // Can be called once, since it moves the images out. The loopback devices exist before the
    // task, so they learn their error sink only here.
    Ref<CopyTask> task(const Ref<Medium>& source, const Ref<BackupSettings>& settings, Ref<PMem> buffer) {
        Ref<RawImageBackupTask> t = RawImageBackupTask::create(source, media, settings, std::move(buffer), std::move(images));
        for (const Ref<LoopbackBlockDev>& loop : loops) loop->setErrorSink(t);
        return t;
    }
};

// A name counts as taken only if an image opens under it; a null from open means free.
[[nodiscard]] bool imageExists(ImageAccessorFactory& factory, const Ref<String>& name) {
    if (!factory.open(name)) return false;
    Logger::line(kLogError, "Image already exists");
    return true;
}

[[nodiscard]] Ref<CopyTask> refuse(u32 code) { return FailedCopyTask::create(code); }

// Checks shared by both factories: a usable source and transfer size.
[[nodiscard]] u32 checkRequest(const Ref<Medium>& source, const Ref<BackupSettings>& settings, bool haveTargets) {
    // A result of 0 means that the request passed, which lets callers test the code directly. At
    // least one target is required here, and rawBackup divides by their number.
    if (!settings || settings->bufferSize() == 0 || !haveTargets) return kResultTargetFailed;
    if (!source || !source->device) return kResultImageOpen;
    if (source->device->sectorSize() != kImageBlockBytes) {
        // The block streams and the raw data stream count 512-byte blocks; no image of
        // other sectors could be restored.
        Logger::line(kLogError, "Source has sectors of ", source->device->sectorSize(),
                     " bytes; images hold 512-byte sectors only");
        return kResultImageOpen;
    }
    return 0;
}

// Cuts one buffer into n + 1 equal slices, the first for the source and slice i + 1 for target i,
// then mounts each target and collects its image factory with the calls to write back and reopen
// it. With 131072 bytes and two targets it asks for 393216; if only 196608 are granted, each slice
// is 65536.
[[nodiscard]] Ref<CopyTask> containerBackup(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets,
                              const Ref<BackupSettings>& settings) {
    const u32 n = u32(targets->size());
    const u32 requested = requestSize(u64(settings->bufferSize()) * (n + 1));
    Logger::line(kLogInfo, "Creating PMem, size = ", requested);
    Ref<PMem> buffer = allocatePMem(requested);
    u32 single = buffer ? u32(buffer->size() / (n + 1)) : 0;
    if (single < kAlign) return refuse(kResultTargetFailed);
    single -= single % kAlign;
    Logger::line(kLogInfo, "Size of single buffer: ", single);
    Ref<BlockBuffer> sourceSlice = makeBlockBuffer(buffer, 0, single);
    ImageBackupTask::Accessors accessors;
    std::vector<ImageBackupTask::Store> stores;
    for (u32 i = 0; i < n; ++i) {
        const Ref<Medium> target = targets->get(i);
        const Ref<BlockBuffer> slice = makeBlockBuffer(buffer, single * (i + 1), single);
        TargetFiles files = TargetFiles::open(target, slice);
        if (imageExists(*files.factory, settings->name())) return refuse(kResultImageExists);
        accessors.push_back(files.factory);
        // The verification mounts the committed file system again, past every cache.
        auto reopen = [target, slice, window = files.window]() -> Ref<ImageAccessorFactory> {
            // Reads after the remount must come from the medium, so a cache that cannot be dropped
            // yields no factory. The remount uses the same slice as the first mount, so both must
            // not be active at once.
            if (!dropTargetCache(window)) return nullptr;
            return TargetFiles::open(target, slice).factory;
        };
        // The capture of files by value keeps the mount alive as long as the store.
        stores.push_back({[files]() { return files.writeBack(); }, reopen, files.window});
    }
    return ImageBackupTask::create(source, sourceSlice, std::move(accessors), settings, std::move(stores));
}

// Opens the source to learn its sector count, gives it half of the buffer and shares the other
// half among the targets. Each target then gets a folder, a recorded data stream and a loopback
// device over its part files, and the task copies to these devices as if they were media.
[[nodiscard]] Ref<CopyTask> rawBackup(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets,
                        const Ref<BackupSettings>& settings) {
    Ref<BlockDev> sourceWindow = MultiSievraTask::openMedium(source, false);
    if (!sourceWindow || sourceWindow->sectorCount() == 0) return refuse(kResultImageOpen);
    const u64 count = sourceWindow->sectorCount();
    const u32 sectorBytes = sourceWindow->sectorSize();
    const u32 n = u32(targets->size());
    const u32 requested = requestSize(u64(settings->bufferSize()) * (n + 1) * 2);
    Logger::line(kLogInfo, "Creating PMem, size = ", requested);
    Ref<PMem> buffer = allocatePMem(requested);
    if (!buffer) return refuse(kResultTargetFailed);
    const u32 allocated = u32(buffer->size());
    const u32 half = allocated / 2;
    // Starts the target slices 1 to 4096 bytes past the half, always on a multiple of 4096. For
    // one target and a setting of 131072, a full buffer is 524288, half is 262144, base 266240 and
    // per 258048.
    const u32 base = half + kAlign - half % kAlign;
    // The test keeps the unsigned subtraction from wrapping when a small buffer leaves nothing
    // after base.
    u32 per = base < allocated ? (allocated - base) / n : 0;
    per -= per % kAlign;
    Logger::line(kLogInfo, "Buffer base: ", base);
    Logger::line(kLogInfo, "Buffer size: ", per);
    if (half < kAlign || per < kAlign) return refuse(kResultTargetFailed);
    Ref<BlockBuffer> sourceSlice = makeBlockBuffer(buffer, 0, half);

    RawTargets raw;
    for (u32 i = 0; i < n; ++i) {
        TargetFiles files = TargetFiles::open(targets->get(i), makeBlockBuffer(buffer, base + per * i, per));
        if (imageExists(*files.factory, settings->name())) return refuse(kResultImageExists);
        // The room is known before anything is written.
        if (files.factory->accessor() && files.factory->accessor()->freeSectors() < count) {
            Logger::line(kLogError, "Not enough free space on target(s)");
            return refuse(kResultNoSpace);
        }
        Ref<ImageFolder> folder = files.factory->create(settings->name(), false);
        if (!folder) return refuse(kResultTargetFailed);
        // The captured files keep the mount alive, and unlike in containerBackup the call commits
        // the medium itself.
        RawImageTarget image{folder, count, sectorBytes, [files]() { return files.flush(); }};
        if (!RawImageBackupTask::recordDataStream(image, false)) return refuse(kResultTargetFailed);
        Ref<String> path = str(std::string(sv(folder->path())) + "/data");
        // The NTFS path gets a leading slash, the FAT path does not.
        Ref<LoopbackBlockDev> loop =
            files.fat ? LoopbackBlockDev::createOnFat(files.fat, path, kRawPartBytes, true)
                      : LoopbackBlockDev::createOnNtfs(files.ntfs, str("/" + std::string(sv(path))), kRawPartBytes, true,
                                                       LoopbackBlockDev::kUnlimited);
        if (!raw.add(loop, std::move(image))) return refuse(kResultTargetFailed);
    }
    return raw.task(source, settings, sourceSlice);
}

}  // namespace

Ref<CopyTask> ImagingCopyTask::createImage(Ref<Medium> source, Ref<TList<Ref<Medium>>> targets,
                                           Ref<BackupSettings> settings) {
    openImagingLog();
    if (u32 code = checkRequest(source, settings, targets && targets->size() > 0)) return refuse(code);
    // Cleaned before the existence check and the folder creation so that both use the same name;
    // the caller's settings keep the changed name.
    settings->setName(sanitizeImageName(settings->name()));
    return settings->rawImage() ? rawBackup(source, targets, settings) : containerBackup(source, targets, settings);
}

// Works on host drives instead of mounted media. Every drive and name is checked in loops of their
// own before any folder is created, so a clash on the last drive leaves the others untouched.
Ref<CopyTask> ImagingCopyTask::createImageW32(Ref<Medium> source, Ref<TList<u32>> drives,
                                              Ref<BackupSettings> settings) {
    openImagingLog();
    if (u32 code = checkRequest(source, settings, drives && drives->size() > 0)) return refuse(code);
    settings->setName(sanitizeImageName(settings->name()));
    Ref<W32FileSys> fs = W32FileSys::fromConfig();
    std::vector<Ref<W32ImageAccessorFactory>> factories;
    for (u32 i = 0; i < drives->size(); ++i) {
        if (!fs->hasDrive(drives->get(i))) {
            Logger::line(kLogError, "Host drive ", drives->get(i), " is not there");
            return refuse(kResultTargetFailed);
        }
        factories.push_back(W32ImageAccessorFactory::create(fs, drives->get(i)));
    }
    for (const Ref<W32ImageAccessorFactory>& f : factories)
        if (imageExists(*f, settings->name())) return refuse(kResultImageExists);

    if (!settings->rawImage()) {
        Logger::line(kLogInfo, "Creating PMem, size = ", settings->bufferSize());
        // One try: the host path does not halve its buffer.
        Ref<PMem> buffer = PMem::create(settings->bufferSize());
        if (!buffer) return refuse(kResultTargetFailed);
        ImageBackupTask::Accessors accessors(factories.begin(), factories.end());
        Ref<BlockBuffer> slice = makeBlockBuffer(buffer, 0, u32(buffer->size()));
        return ImageBackupTask::create(source, slice, std::move(accessors), settings);
    }

    Ref<BlockDev> sourceWindow = MultiSievraTask::openMedium(source, false);
    if (!sourceWindow || sourceWindow->sectorCount() == 0) return refuse(kResultImageOpen);
    const u64 count = sourceWindow->sectorCount();
    RawTargets raw;
    for (u32 i = 0; i < drives->size(); ++i) {
        const u32 drive = drives->get(i);
        u64 freeBytes = 0;
        // An unknown amount does not refuse here; the folder's own count is checked below. 1000000
        // free bytes are 1953 sectors, too few for a source of 2000.
        if (fs->freeBytes(drive, &freeBytes) && freeBytes / 512 < count) return refuse(kResultNoSpace);
        Ref<ImageFolder> folder = factories[i]->create(settings->name(), false);
        if (!folder) return refuse(kResultTargetFailed);
        if (folder->freeSectors() < count) return refuse(kResultNoSpace);
        RawImageTarget image{folder, count, sourceWindow->sectorSize(), [fs, drive]() { return fs->commitDrive(drive); }};
        if (!RawImageBackupTask::recordDataStream(image, false)) return refuse(kResultTargetFailed);
        // Drive 0 is A, so drive 2 with folder path img gives C:\img\data.
        std::string path(1, char('A' + drive));
        path += ":\\" + std::string(sv(folder->path())) + "\\data";
        Ref<LoopbackBlockDev> loop =
            LoopbackBlockDev::createOnHost(fs, str(path), kRawPartBytes, true, LoopbackBlockDev::kUnlimited);
        if (!raw.add(loop, std::move(image))) return refuse(kResultTargetFailed);
    }
    // No slice is prepared on this path, so the task gets a null buffer.
    return raw.task(source, settings, nullptr);
}
