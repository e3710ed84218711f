/*
 * Loads one volume's boot store into memory, has patchHiveElements() rewrite it there and writes
 * the same number of bytes back only when that reports a change. Each return before rewriteFile()
 * leaves the file on the volume as it was. patchBcdStore() wraps its four values into a list of
 * one rule and takes the same path.
 */
#include "engine/mbr/BcdStore.h"

#include "engine/base/Logger.h"

namespace {
constexpr u64 kLargestStore = 0x80000;
constexpr const char* kStorePath = "/Boot/BCD";
}  // namespace

BcdStoreResult patchBcdStoreElements(const Ref<VolumeFiles>& fs, const std::vector<BcdRewrite>& rules) {
    if (!fs) return BcdStoreResult::kUnchanged;
    const Ref<String> path = str(kStorePath);
    const u64 size = fs->fileSize(path);
    if (size == VolumeFiles::kNoFile) return BcdStoreResult::kUnchanged;
    // A file of exactly 0x80000 bytes is refused already. The bound also keeps the narrowing of
    // size to u32 below free of loss.
    if (size >= kLargestStore) {
        Logger::line(kLogError, "BCD file too large, leaving unchanged");
        return BcdStoreResult::kFailed;
    }
    std::vector<u8> bytes(size);
    const u32 length = u32(size);
    if (fs->readFile(path, IoBuffer(bytes.data()), length) != length) {
        Logger::line(kLogError, "BCD file could not be read, leaving unchanged");
        return BcdStoreResult::kFailed;
    }
    switch (patchHiveElements(bytes.data(), length, rules)) {
    case HivePatchResult::kUnchanged: return BcdStoreResult::kUnchanged;
    case HivePatchResult::kDamaged: return BcdStoreResult::kFailed;
    case HivePatchResult::kChanged: break;
    }
    Logger::line(kLogInfo, "Writing changes");
    if (!fs->rewriteFile(path, IoBuffer(bytes.data()), length)) {
        Logger::line(kLogError, "BCD file could not be written back");
        return BcdStoreResult::kFailed;
    }
    return BcdStoreResult::kChanged;
}

[[nodiscard]] bool patchBcdStore(const Ref<VolumeFiles>& fs, u32 oldSignature, u32 newSignature, u64 oldOffset, u64 newOffset) {
    const std::vector<BcdRewrite> rules{BcdRewrite{oldSignature, newSignature, oldOffset, newOffset}};
    // kUnchanged and kFailed both become false here; a caller that has to tell them apart needs
    // patchBcdStoreElements().
    return patchBcdStoreElements(fs, rules) == BcdStoreResult::kChanged;
}
