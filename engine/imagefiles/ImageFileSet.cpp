/*
 * Reads an image's header once, at construction, and opens streams and builds the listing's medium
 * from it. A refused name or an unreadable header leaves header_ null, and openStream, describe
 * and leadingBytes then return null or an empty result. To tell whether a stream holds a volume,
 * leadingBytes decodes its first blocks and the two static functions interpret those bytes.
 */
#include "engine/imagefiles/ImageFileSet.h"

#include <algorithm>
#include <string>

#include "disk/PartitionBootSector.h"
#include "engine/base/Logger.h"
#include "engine/imagefiles/ImageNames.h"
#include "engine/imaging/BlockList.h"
#include "engine/imaging/BlockStreamDecoder.h"
#include "filesystems/FileSystem.h"
#include "runtime/core/Mem.h"

namespace {

constexpr u32 kProbeBytes = 0x1000;
constexpr u32 kProbeBlock = 512;

}  // namespace

Ref<ImageFileSet> ImageFileSet::create(Ref<FSImageAccessor> accessor, Ref<String> folder, Ref<String> name) {
    if (!accessor || !folder) return nullptr;
    return Ref<ImageFileSet>(new ImageFileSet(std::move(accessor), std::move(folder), std::move(name)));
}

ImageFileSet::ImageFileSet(Ref<FSImageAccessor> accessor, Ref<String> folder, Ref<String> name)
    : accessor_(std::move(accessor)) {
    // The check comes before the name is joined into a path, since a name with a separator could
    // lead out of the image folder.
    if (!imagenames::isPlainName(name)) {
        Logger::line(kLogError, "Image name refused: not a plain file name");
        return;
    }
    name_ = name;
    const Ref<String> fileName = String::create(std::string(sv(name)) + ".img");
    imageDir_ = accessor_->joinPath(folder, fileName);
    readHeader(fileName);
}

void ImageFileSet::readHeader(const Ref<String>& fileName) {
    Ref<InFilterBase> in = accessor_->openRead(accessor_->joinPath(imageDir_, fileName));
    if (!in) return;
    Ref<ImageHeader> header = ImageHeader::create();
    if (!header->read(in)) return;
    if (const char* fault = header->numbersFault()) {
        Logger::line(kLogError, "Image header of ", sv(imageDir_), " refused: ", fault);
        return;
    }
    // Assigned last, so a non-null header_ means that the header was read and its numbers were
    // accepted.
    header_ = header;
}

Ref<ImageStream> ImageFileSet::openStream(u32 index) {
    if (!header_) {
        Logger::line(kLogWarning, "Opening non-existent file");
        return nullptr;
    }
    Ref<StreamDescriptor> d = header_->getStream(index);
    return d ? ImageStream::open(accessor_, imageDir_, d) : nullptr;
}

Ref<ImageMedium> ImageFileSet::describe() {
    if (!header_) return nullptr;
    Ref<ImageMedium> medium = ImageMedium::create(header_);
    // The image is found and opened by its folder: that is its name for the user.
    if (sv(header_->name()) != sv(name_))
        Logger::line(kLogWarning, "Image folder ", sv(imageDir_), " holds a header named \"", sv(header_->name()),
                     "\": listed by its folder");
    medium->setFolderName(name_);
    // Counts down without wrapping the unsigned index: three streams are visited as 2, 1, 0, and
    // the break ends the search at the first one of type 1.
    for (size_t i = header_->streamCount(); i-- > 0;) {
        if (header_->getStream(i)->streamType() != 1) continue;
        // Only the last volume stream is looked at.
        // The boot sector alone, as the listing has always looked at it.
        std::vector<u8> lead = leadingBytes(static_cast<u32>(i));
        lead.resize(std::min<size_t>(lead.size(), kProbeBlock));
        if (startsWithVolume(lead)) medium->setGeometry(medium->sectors(1), ~u64(0), ~u64(0));
        break;
    }
    return medium;
}

std::vector<u8> ImageFileSet::leadingBytes(u32 index) {
    std::vector<u8> out;
    // header_ is tested first because openStream would log a warning without it.
    Ref<ImageStream> stream = header_ ? openStream(index) : nullptr;
    Ref<BlockList> blocks = BlockList::create(kProbeBytes, kProbeBlock);
    Ref<BlockStreamDecoder> decoder = blocks ? BlockStreamDecoder::create(0, blocks) : nullptr;
    if (!stream || !decoder) return out;
    Ref<MemInStrm> data = stream->getData(~u32(0));
    if (!data) return out;
    // Only the first blocks are wanted: the list takes what fits and the rest is left.
    (void)decoder->write(data->current(), data->remaining());
    stream->consume(0);
    Ref<MemInStrm> block = MemInStrm::create();
    u64 number = 0;
    // A block is appended only if its number equals the count of blocks gathered so far, which
    // keeps the bytes free of gaps: blocks 0, 1, 2, 5 give 1536 bytes, and a stream that begins
    // with block 3 gives none.
    while (blocks->nextBlock(*block, number) && number == out.size() / kProbeBlock)
        out.insert(out.end(), block->data(), block->data() + block->size());
    return out;
}

u64 ImageFileSet::volumeSectors(const std::vector<u8>& lead) {
    BootAreaInfo info;
    if (lead.empty() || !FileSystem::identifyBootArea(lead.data(), u32(lead.size()), &info)) return 0;
    // For example, 1000 units of 4096 bytes make 8000 sectors, and 8001 are returned.
    if (info.type == kFsNtfs) return info.unitCount * info.unitBytes / kProbeBlock + 1;  // and its boot-sector copy
    if (info.type == kFsExt2 || info.type == kFsExt3) return info.unitCount * info.unitBytes / kProbeBlock;
    // Without this check the copy below would read past the end of a short lead.
    if (lead.size() < sizeof(PartitionBootSector)) return 0;
    PartitionBootSector boot;
    Mem::copy(&boot, lead.data(), sizeof boot);
    // FAT stores the count in the 16-bit field when it fits and otherwise leaves that at zero and
    // uses the 32-bit one. The result is scaled to 512 bytes: 1000 sectors of 2048 bytes give
    // 4000.
    const u64 sectors = boot.fat.bpb.totalSectors16 ? boot.fat.bpb.totalSectors16 : boot.fat.bpb.totalSectors32;
    return sectors * boot.fat.bpb.bytesPerSector / kProbeBlock;
}

// Whether the bytes begin with the boot area of a FAT16, FAT32, NTFS or ext volume.
bool ImageFileSet::startsWithVolume(const std::vector<u8>& lead) {
    BootAreaInfo info;
    if (lead.empty() || !FileSystem::identifyBootArea(lead.data(), u32(lead.size()), &info)) return false;
    return info.type >= 1 && info.type <= 5;
}
