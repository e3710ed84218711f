/*
 * Finds the backup images on a medium or a host drive and returns their descriptions as a list.
 * Both entry points walk the image folder, turn each entry's name into an image name and hand it
 * to appendImage, which opens the image and adds its descriptor. The rule for names depends on the
 * file system, and an entry that is no image simply drops out. Callers get a list in every case,
 * empty when the drive, file system or folder cannot be opened.
 */
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "engine/backup/ImagingCopyTask.h"
#include "engine/base/Logger.h"
#include "engine/copy/MultiSievraTask.h"
#include "engine/imagefiles/FatImageAccessor.h"
#include "engine/imagefiles/ImageAccessorFactory.h"
#include "engine/imagefiles/NtfsImageAccessor.h"
#include "engine/imagefiles/W32ImageAccessor.h"
#include "engine/imaging/ImagingLog.h"
#include "filesystems/fat/FatDirectory.h"
#include "runtime/winhost/W32FileSys.h"

namespace {

// The image name of a FAT or host entry: its name up to the last '.'; empty without one.
[[nodiscard]] Ref<String> baseBeforeLastDot(std::string_view name) {
    // Only the last dot splits: "a.b.img" gives "a.b". A name such as "README" gives the empty
    // name, which appendImage passes over.
    const size_t dot = name.rfind('.');
    return String::create(dot == std::string_view::npos ? std::string_view{} : name.substr(0, dot));
}

// The image name of an NTFS entry: the name without a final ".img" of any case; null
// when it has none.
[[nodiscard]] Ref<String> baseWithoutImgSuffix(std::string_view name) {
    if (name.size() < 4) return nullptr;
    std::string suffix(name.substr(name.size() - 4));
    // The characters go through unsigned char because tolower is undefined for negative values,
    // which bytes above 127 can be.
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return suffix == ".img" ? String::create(name.substr(0, name.size() - 4)) : nullptr;
}

// Opens the named image and appends what it describes; skips what does not open.
void appendImage(ImageAccessorFactory& factory, const Ref<String>& base, ImageList& list) {
    // Null comes from the NTFS rule and empty from the FAT and host rule; both mean the entry
    // names no image. A bare ".img" ends here too.
    if (!base || base->view().empty()) return;
    Ref<ImageFileSet> set = factory.open(base);
    Ref<ImageMedium> medium = set ? set->describe() : nullptr;
    if (Ref<ImageDescriptor> d = medium ? ImageDescriptor::create(medium) : nullptr) list.append(d);
}

}  // namespace

// The extension is not looked at: any entry with a dot is tried, and whether it opens as an image
// decides. The walk ends at the first index without an entry.
static void listFat(const Ref<FatVolume>& volume, ImageList& list) {
    Ref<FATDirBase> dir = volume->openDirectory(str(ImageAccessorFactory::kImageFolder), FatVolume::kOpenRead);
    if (!dir) return;
    Ref<FSImageAccessorFactory> factory = FSImageAccessorFactory::create(FatImageAccessor::create(volume));
    FatEntryInfo info;
    for (u32 n = 0; dir->entryInfo(n, &info); ++n) appendImage(*factory, baseBeforeLastDot(sv(info.name)), list);
}

static void listNtfs(const Ref<HandleFileSystem>& fs, ImageList& list) {
    const u32 dir = fs->open(str("/Vantora Images"), HandleFileSystem::kDirectory, false);
    // A handle of 0 means the folder did not open; the list then stays as it is, without a log
    // line.
    if (!dir) return;
    Ref<FSImageAccessorFactory> factory = FSImageAccessorFactory::create(NtfsImageAccessor::create(fs));
    const u32 count = fs->entryCount(dir);
    for (u32 i = 0; i < count; ++i) {
        Ref<FileInfo> entry = fs->entryAt(dir, i);
        if (entry) appendImage(*factory, baseWithoutImgSuffix(sv(entry->name())), list);
    }
    fs->close(dir);
}

Ref<ImageList> ImagingCopyTask::listImages(Ref<Medium> medium) {
    openImagingLog();
    Ref<ImageList> list = ImageList::create();
    Ref<BlockDev> window = MultiSievraTask::openMedium(medium, false);
    if (!window) return list;
    // FAT is tried first and NTFS only if that fails. A medium with neither gives an empty list.
    if (Ref<FatVolume> fat = FatVolume::openVolume(window)) {
        listFat(fat, *list);
    } else if (Ref<HandleFileSystem> ntfs = mountNtfs(window)) {
        listNtfs(ntfs, *list);
    }
    return list;
}

Ref<ImageList> ImagingCopyTask::listImagesW32(u32 drive) {
    openImagingLog();
    Ref<ImageList> list = ImageList::create();
    Ref<W32FileSys> fs = W32FileSys::fromConfig();
    if (!fs->hasDrive(drive)) {
        Logger::line(kLogError, "Host drive ", drive, " is not there");
        return list;
    }
    // Drive numbers count from 0 for A, so 2 gives a path starting with "C:\". The drive was
    // checked above, before a path is built from it.
    const std::string folder = std::string(1, char('A' + drive)) + ":\\" + ImageAccessorFactory::kImageFolder;
    const u32 dir = fs->open(folder, W32FileSys::kDirectory, false);
    if (!dir) return list;
    std::vector<W32FileSys::FolderEntry> entries;
    const bool listed = fs->list(dir, &entries);
    // The entries are already in the vector, so the handle is closed before the result is looked
    // at and neither path leaves it open.
    fs->close(dir);
    if (!listed) {
        Logger::line(kLogError, "Cannot list ", folder);
        return list;
    }
    Ref<W32ImageAccessorFactory> factory = W32ImageAccessorFactory::create(fs, drive);
    // On a host drive an image is a folder, so plain files are skipped whatever their names.
    for (const W32FileSys::FolderEntry& e : entries)
        if (e.folder) appendImage(*factory, baseBeforeLastDot(e.name), *list);
    return list;
}
