#pragma once
// The stand-in for the Windows host's disks and volumes: physical disks held in image
// files, volumes (drive letters) made of pieces of those disks, shadow copies that keep
// a volume's contents frozen while it is written, and the journal of everything the
// program asked of the host (locks, updates, dismounts, snapshots, mounts, the end).
//
// The host is described by a file of our own INI form:
//   [host]
//   system = C             ; drive letter of the running host system
//   windowServer = 1       ; the host runs the program as its window server
//   [disk]                 ; one section per physical disk, in publishing order
//   number = 0             ; host disk number
//   path = disk0.img       ; image file (relative to the description's folder)
//   model = ... serial = ... vendor = ... revision = ...
//   controller = SCSI/1/0/2/0/8086/2922   ; bus text "/" slot/bus/device/function/vendor/device
//   channel = 0  device = 0  unit = 0     ; optional, "0" when absent
//   sectorSize = 512       ; optional: 512 or 4096
//   [volume]               ; one section per drive letter
//   letter = D
//   pieces = 0:2048:8192 1:2048:4096      ; disk number:start sector:sector count, in order
//   label = DATA  fs = NTFS  type = 3     ; type 2 removable, 3 fixed, 4 remote, 5 CD-ROM
//   freeMB = 10  totalMB = 6
//   lockFails = 1  snapshotFails = 1  mountFails = 1   ; fault switches (default 0)
// A description that cannot be read, names a disk file that does not open, or has a
// volume piece outside its disk is refused as a whole with a log line.
//
// The host is the process's one when the runtime runs hosted (system-information word
// 40 not 0): installed by a test, or loaded on first use from "<root>/w32host.ini".
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/blockdev/BlockDev.h"
#include "runtime/blockdev/FileBlockDev.h"

struct W32HostPiece {
    u32 disk = 0;  // host disk number
    u64 start = 0;
    u64 count = 0;
};

struct W32HostDiskInfo {
    u32 number = 0;
    std::string path;
    std::string model, serial, vendor, revision, controller;
    std::string channel = "0", device = "0", unit = "0";
    u32 sectorSize = 512;
};

struct W32HostVolumeInfo {
    char letter = 'C';
    std::vector<W32HostPiece> pieces;
    std::string label, fileSystem;
    u32 driveType = 3;
    u32 freeMB = 0, totalMB = 0;
    bool lockFails = false, snapshotFails = false, mountFails = false;
};

struct W32HostDescription {
    char systemLetter = 'C';
    bool windowServer = false;
    std::vector<W32HostDiskInfo> disks;
    std::vector<W32HostVolumeInfo> volumes;

    // False, with a log line, when the text is not a usable description.
    [[nodiscard]] static bool parse(std::string_view text, const std::string& baseDir, W32HostDescription& out);
};

class QRT_API W32Host : public virtual Object {
public:
    static constexpr u32 kEndCommand = 0x8002;
    static constexpr u32 kCloseRequestCommand = 0x8003;
    static constexpr const char* kPhysicalPrefix = "W32_PHYS_BD";
    static constexpr const char* kVolumePrefix = "W32_VOL_BD";
    static constexpr const char* kShadowPrefix = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy";

    // Opens every disk file; null (with a log line) when one does not open or a volume
    // does not fit its disks.
    static Ref<W32Host> create(const W32HostDescription& description);
    static Ref<W32Host> fromFile(const std::string& path);
    // The process's host: null when not hosted or no description could be loaded.
    static Ref<W32Host> current();
    // Makes host the process's one (null: none) and lets it answer commands 0x8002 and
    // 0x8003; the previous host's devices are withdrawn.
    static void install(Ref<W32Host> host);

    const W32HostDescription& description() const noexcept { return description_; }

    // Publishes W32_PHYS_BD<i> for the i-th disk and W32_VOL_BD<letter index> for each
    // volume; stop withdraws them and every mounted shadow copy.
    void start();
    void stop();
    // The pieces a published volume lies on; empty for any other name.
    std::vector<W32HostPiece> location(std::string_view name) const;
    // Publishes the shadow copy of a live snapshot under name.
    bool mount(std::string_view shadowPath, std::string_view name);
    // For tests: mounts from now on publish wrap(shadow copy) in its place (a gate
    // that holds the reads); null publishes the shadow copy itself.
    using MountWrapper = std::function<Ref<BlockDev>(Ref<BlockDev>)>;
    void wrapMounts(MountWrapper wrap);

    // Snapshots of volumes given as "C:\\" (letter, ':' and '\\'). All or none: empty
    // when a path names no volume or a volume's snapshot is switched to fail. Each
    // answer holds the shadow path of its volume; releasing it ends the snapshot and
    // withdraws its mounts (a device already opened then reads nothing).
    class Snapshot;
    std::vector<std::shared_ptr<Snapshot>> snapshot(const std::vector<std::string>& paths);
    static std::string shadowPath(const Snapshot& s);
    void release(const std::shared_ptr<Snapshot>& s);

    // The host was asked to close the program (command 0x8003 answers 1 from now on).
    void requestClose();
    // Journal lines in order ("lock C", "update W32_PHYS_BD0", "snapshot C: 1", ...).
    std::vector<std::string> journal() const;
    void clearJournal();

    // Host disk i (in description order); the device every view of it writes through.
    Ref<FileBlockDev> diskFile(u32 number) const;
    // Writes to the live disk, keeping the old contents of sectors a snapshot covers.
    u32 writeDisk(u32 number, u64 lba, u32 count, const void* src);
    // Reads a sector range of a disk as a snapshot froze it.
    u32 readFrozen(const Snapshot& s, u32 number, u64 lba, u32 count, void* dst);
    void note(std::string line);

    ~W32Host() override;

private:
    explicit W32Host(W32HostDescription description) : description_(std::move(description)) {}
    const W32HostVolumeInfo* volumeByLetter(char letter) const;
    void withdrawAll();
    std::string hostLines(const W32HostDiskInfo* disk, const W32HostVolumeInfo* volume) const;

    const W32HostDescription description_;
    std::vector<Ref<FileBlockDev>> files_;
    mutable std::mutex mutex_;  // guards everything below and orders writes with frozen reads
    std::vector<std::string> journal_;
    std::vector<std::string> published_;
    std::vector<std::shared_ptr<Snapshot>> live_;
    std::vector<std::pair<std::string, std::shared_ptr<Snapshot>>> mounts_;
    u32 shadowCounter_ = 0;
    bool closeRequested_ = false;
    MountWrapper wrapMounts_;
};
