#pragma once
// Disk images for the image page's tests, with image folders written by the engine's
// own backup. Built once per test program, before the toolkit's virtual clock runs.
//
//   target.img, 96 MB: 1 FAT32 'IMAGES' (2048 + 81920) holding the images "weekly"
//     (used areas) and "rawcopy" (raw); 2 NTFS 'VAULT' (83968 + 61440) holding
//     "vault"; 3 ext2 (145408 + 20480): no image storage; free space after it.
//   source.img, 8 MB: one FAT12 partition 'WORK' (2048 + 14336), the imaged disk.
//   many.img, 128 MB: one FAT32 partition (2048 + 260096) holding 50 images.
#include <string>
#include <vector>

#include "runtime/core/Types.h"

namespace imagekit {

constexpr u64 kFatStart = 2048, kFatSize = 81920;
constexpr u64 kNtfsStart = 83968, kNtfsSize = 61440;
constexpr u64 kExtStart = 145408, kExtSize = 20480;
constexpr u64 kSourceSectors = 16384;
constexpr u64 kManyStart = 2048;
constexpr u32 kManyImages = 50;

struct ImageDisks {
    std::string target, source, many;
    std::vector<std::string> fatImages, ntfsImages, manyImages;
    bool ok = false;
};

// Paths into a folder that lives as long as the program; ok false when a tool failed.
const ImageDisks& imageDisks();

}  // namespace imagekit
