/*
 * Builds restore tasks in two ways, depending on the type of the image's first stream. Both entry
 * points check their arguments, open the image set and then branch: a raw stream goes to
 * rawRestore, anything else to ImageRestoreTask. For n targets one allocation is cut into n + 2
 * equal regions. When the image is read from a medium, the last region serves the reader, so the
 * raw copy gets just the first n + 1. Failures on the way go through refuse, which logs the reason
 * and wraps the code in a task.
 */
#include "engine/restore/ImageRestoreFactory.h"

#include <string>

#include "engine/BlockBuffer.h"
#include "engine/BufferedBlockDevice.h"
#include "engine/backup/FailedCopyTask.h"
#include "engine/base/Logger.h"
#include "engine/base/WindowBlockDev.h"
#include "engine/copy/MultiSievraTaskSkip.h"
#include "engine/imagefiles/ImageAccessorFactory.h"
#include "engine/imagefiles/LoopbackBlockDev.h"
#include "engine/imagefiles/W32ImageAccessor.h"
#include "engine/imaging/ImagingLog.h"
#include "engine/restore/ImageRestoreTask.h"
#include "engine/restore/RawShortfallTask.h"
#include "runtime/winhost/W32FileSys.h"

namespace {

constexpr u32 kSectorBytes = 512;
constexpr u32 kAlign = 4096;
constexpr u64 kRawPartBytes = 0x7FFFFFFF;
// The stream type that sends a job down the raw path in both entry points.
constexpr u32 kRawStream = 4;

[[nodiscard]] Ref<CopyTask> refuse(u32 code, const char* why) {
    Logger::line(kLogError, why);
    return FailedCopyTask::create(code);
}

// Where the image is read from, as one log line.
void logSource(const Ref<Medium>& source) {
    Logger::line(kLogTrace, "Restoring from sector ", source->firstSector(), " of ", sv(source->name));
}

// One target without a device refuses the whole job. The later code relies on this check, as
// rawRestore uses each target's device without testing it again.
[[nodiscard]] bool targetsUsable(const Ref<TList<Ref<Medium>>>& targets) {
    if (!targets || targets->size() == 0) return false;
    for (u32 t = 0; t < targets->size(); ++t) {
        const Ref<Medium>& m = targets->at(t);
        if (!m || !m->device) return false;
    }
    return true;
}

// The transfer buffer of n + 2 regions and the region size; false when no region of
// at least 4096 bytes can be had.
[[nodiscard]] bool allocateRegions(u32 bufferSize, u64 targets, Ref<PMem>& buffer, u32& per) {
    // The product is formed in 64 bits and capped, so the cast to u32 below can't cut it. A buffer
    // size of 1 MiB with two targets asks for 4 MiB.
    const u64 requested = std::min<u64>(u64(bufferSize) * (targets + 2), 0xFFFFF000ull);
    Logger::line(kLogInfo, "Creating PMem, size = ", requested);
    buffer = allocatePMem(static_cast<u32>(requested));
    if (!buffer) return false;
    Logger::line(kLogInfo, "Actual PMem size: ", buffer->size());
    // The region size follows from what was really allocated, rounded down to whole 4096-byte
    // units. With one target and 1000000 bytes, a third is 333333 and the region becomes 81 * 4096
    // = 331776. A share below 4096 gives 0, which the return value reports as failure.
    per = static_cast<u32>(buffer->size() / (targets + 2) / kAlign * kAlign);
    Logger::line(kLogInfo, "Buffer size: ", per);
    return per >= kAlign;
}

// The raw restore: the used-blocks task copies every sector of the image's data file,
// measured on the file system: the header's numbers alone never decide what is written.
[[nodiscard]] Ref<CopyTask> rawRestore(const Ref<LoopbackBlockDev>& loop, const Ref<StreamDescriptor>& stream,
                         const Ref<TList<Ref<Medium>>>& targets, const Ref<RestoreSettings>& settings,
                         const Ref<PMem>& transfer) {
    for (u32 t = 0; t < targets->size(); ++t)
        if (targets->at(t)->device->sectorSize() != kSectorBytes)
            return refuse(kResultTargetFailed, "Restore target has no 512-byte sectors");
    // The set was opened through a header whose numbers were checked: no sum overflows.
    const u64 blocks = stream->highestBlock() + 1;
    // The three numbers agree only for a stream without gaps: highest block 999 needs a block
    // count of 1000 and a length of 512000 bytes. The division drops a remainder below one sector.
    if (stream->length() / kSectorBytes != blocks || stream->blockCount() != blocks)
        return refuse(kResultImageOpen, "Raw image header refused: its sizes disagree");
    const u64 stored = loop->storedSectors(blocks);
    if (stored == 0) return refuse(kResultImageOpen, "Raw image refused: its data file is missing or empty");
    // The copy task takes the source's size when it is made.
    const u64 present = std::min(blocks, stored);
    loop->setSectorCount(present);
    Ref<MultiSievraTaskSkip> task =
        MultiSievraTaskSkip::create(Medium::create(loop, 0, String::create()), targets, settings->bufferSize(), false,
                                    settings->verify(), settings->overlapIo(), nullptr, false, 0xFFFFFFFF, true, transfer);
    if (!task) return refuse(kResultTargetFailed, "Couldn't create the raw restore task");
    // The device reports its errors to the task that reads from it, so this link can be made only
    // once the task exists.
    loop->setErrorSink(task);
    // A stream marked incomplete is wrapped even when all its sectors are there; the shortfall is
    // then 0.
    if (present == blocks && !stream->incomplete()) return task;
    Logger::line(kLogError, "Raw image is incomplete: ", present, " of ", blocks, " sectors stored");
    return RawShortfallTask::create(task, blocks - present);
}

// Accepts a null set, so callers can pass on a failed open and test a single result.
[[nodiscard]] Ref<StreamDescriptor> firstStream(const Ref<ImageFileSet>& set) {
    return set && set->header() ? set->header()->getStream(0) : nullptr;
}

}  // namespace

Ref<CopyTask> ImageRestoreFactory::restoreImage(Ref<Medium> source, Ref<TList<Ref<Medium>>> targets,
                                                Ref<RestoreSettings> settings) {
    // The log is opened before the first check so that refusals are recorded too.
    openImagingLog();
    if (!settings || !source || !source->device) return refuse(kResultImageOpen, "No image source to restore from");
    if (!targetsUsable(targets)) return refuse(kResultTargetFailed, "No usable restore target");
    logSource(source);
    const u64 n = targets->size();
    Ref<PMem> buffer;
    u32 per = 0;
    if (!allocateRegions(settings->bufferSize(), n, buffer, per))
        return refuse(kResultTargetFailed, "Couldn't allocate the restore's transfer buffer");
    // The reader gets the last region. With two targets and regions of 65536 bytes that is offset
    // 196608, and offsets 0 to 196607 stay free for the copy.
    Ref<BlockBuffer> sourceSlice = makeBlockBuffer(buffer, static_cast<u32>((n + 1) * per), per);
    Ref<BlockDev> reader = BufferedBlockDevice::create(source->device, false, source->startSector, sourceSlice);
    Ref<FSImageAccessorFactory> accessor = reader ? FSImageAccessorFactory::create(reader) : nullptr;
    Ref<ImageFileSet> set = accessor ? accessor->open(settings->name()) : nullptr;
    Ref<StreamDescriptor> stream0 = firstStream(set);
    if (!stream0) return refuse(kResultImageOpen, "Image not found or without streams");

    if (stream0->streamType() == kRawStream) {
        const Ref<String> path = accessor->accessor()->joinPath(set->path(), String::create("data"));
        const u64 first = source->firstSector();
        const u64 size = source->device->sectorCount();
        // The window reaches from the medium's first sector to the end of the device. A start at
        // or past the end gives length 0, because the unsigned subtraction would otherwise wrap to
        // a huge count.
        Ref<BlockDev> window = WindowBlockDev::create(source->device, false, first, first < size ? size - first : 0);
        Ref<LoopbackBlockDev> loop = window ? LoopbackBlockDev::createForMedium(window, path, kRawPartBytes, false) : nullptr;
        if (!loop) return refuse(kResultImageOpen, "Couldn't open the raw image's data");
        // The reader still owns the last region, so the raw copy must not be given the whole
        // buffer.
        return rawRestore(loop, stream0, targets, settings, makeBlockBuffer(buffer, 0, static_cast<u32>((n + 1) * per)));
    }
    // The whole buffer is passed because the task insists on n + 2 regions, although the reader
    // already works in the last one.
    Ref<ImageRestoreTask> task = ImageRestoreTask::create(accessor, targets, buffer, per, settings);
    if (!task) return refuse(kResultTargetFailed, "Couldn't create the restore task");
    return task;
}

Ref<CopyTask> ImageRestoreFactory::restoreImageW32(u32 drive, Ref<TList<Ref<Medium>>> targets,
                                                   Ref<RestoreSettings> settings) {
    openImagingLog();
    // Drive numbers map to the letters A to Z, so 25 is the highest one. The path below depends on
    // this: drive 2 gives "C:".
    if (!settings || drive >= 26) return refuse(kResultImageOpen, "No host drive to restore from");
    if (!targetsUsable(targets)) return refuse(kResultTargetFailed, "No usable restore target");
    Ref<W32FileSys> fs = W32FileSys::fromConfig();
    Ref<W32ImageAccessorFactory> accessor = fs ? W32ImageAccessorFactory::create(fs, drive) : nullptr;
    Ref<ImageFileSet> set = accessor ? accessor->open(settings->name()) : nullptr;
    Ref<StreamDescriptor> stream0 = firstStream(set);
    if (!stream0) return refuse(kResultImageOpen, "Image not found or without streams");

    if (stream0->streamType() == kRawStream) {
        const std::string path = std::string(1, char('A' + drive)) + ":\\" + std::string(sv(set->path())) + "\\data";
        Ref<LoopbackBlockDev> loop = LoopbackBlockDev::createOnHost(fs, String::create(path), kRawPartBytes, false,
                                                                    LoopbackBlockDev::kUnlimited);
        if (!loop) return refuse(kResultImageOpen, "Couldn't open the raw image's data");
        // No transfer buffer exists yet on this path, so null is passed. The allocation below is
        // made only for images that are not raw.
        return rawRestore(loop, stream0, targets, settings, nullptr);
    }
    Ref<PMem> buffer;
    u32 per = 0;
    if (!allocateRegions(settings->bufferSize(), targets->size(), buffer, per))
        return refuse(kResultTargetFailed, "Couldn't allocate the restore's transfer buffer");
    Ref<ImageRestoreTask> task = ImageRestoreTask::create(accessor, targets, buffer, per, settings);
    if (!task) return refuse(kResultTargetFailed, "Couldn't create the restore task");
    return task;
}
