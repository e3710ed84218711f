/*
 * Plays a Windows host built from a description: disk images become physical disks, and runs of
 * their sectors, joined in order, become drive letters. start publishes both as block devices.
 * Writes to either kind go through writeDisk, which first saves the old sectors that live
 * snapshots cover; readFrozen lays those over the present contents for mounted shadow copies.
 * mutex_ guards the snapshots, the published names, the mounts and the journal, and it is not held
 * while devices are published or withdrawn. A process-wide slot holds the host that current
 * answers.
 */
#include "runtime/winhost/W32Host.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "runtime/blockdev/BlockDevBase.h"
#include "runtime/blockdev/BlockDevLog.h"
#include "runtime/blockdev/DeviceNames.h"
#include "runtime/core/Sys.h"
#include "runtime/io/File.h"
#include "runtime/io/RuntimeConfig.h"

// Shared by the host's live_ list, its mounts, the mounted devices and whoever asked for it. The
// id, letter and pieces are set before it is shared; kept and released change later under the
// host's mutex_.
class W32Host::Snapshot {
public:
    u32 id = 0;
    char letter = 0;
    std::vector<W32HostPiece> pieces;
    // Old contents of covered sectors the live volume has written since, by disk and LBA.
    std::map<std::pair<u32, u64>, std::vector<u8>> kept;
    // Needed because a mounted device may outlive the release: its reads look here and then answer
    // nothing.
    bool released = false;
};

namespace {

constexpr u32 kHostedInfoWord = 40;
// One-shot requests, unlike the write lock: they leave a journal line and never show up in
// options.
constexpr u32 kCommandOptions = BlockDev::kOptUpdateHostDisk | BlockDev::kOptDismountHostVolume;

// In sectors, not bytes.
u64 piecesLength(const std::vector<W32HostPiece>& pieces) {
    u64 n = 0;
    for (const W32HostPiece& p : pieces) n += p.count;
    return n;
}

// A transfer over a list of pieces: fn(piece, lba on its disk, count, byte offset) for
// each part of [lba, lba+count) of the joined device; answers the sectors moved, stopping
// at the first short part.
template <class Fn>
u32 overPieces(const std::vector<W32HostPiece>& pieces, u32 sectorSize, u64 lba, u32 count, Fn fn) {
    // Example with pieces of 100 and 50 sectors, lba 90 and count 20: the first call gets 10
    // sectors at its start + 90 with byte offset 0, the second gets 10 at its own start with
    // offset 10 * sectorSize. The answer is 20.
    u32 done = 0;
    u64 base = 0;
    for (const W32HostPiece& p : pieces) {
        if (done == count) break;
        const u64 at = lba + done;
        // The piece ends before the wanted position, so only its length is added to base.
        if (at >= base + p.count) {
            base += p.count;
            continue;
        }
        const u32 n = static_cast<u32>(std::min<u64>(count - done, base + p.count - at));
        const u32 moved = fn(p, p.start + (at - base), n, u64(done) * sectorSize);
        done += moved;
        // Going on after a short part would leave a gap, and the answer could no longer mean
        // sectors moved without a break from lba.
        if (moved != n) break;
        base += p.count;
    }
    return done;
}

// What every device the host publishes shares: its identity and the option requests
// that go into the journal.
class HostDevice : public BlockDevBase {
public:
    HostDevice(Ref<W32Host> host, std::string label, bool lockFails, BlockDevIdentity id)
        : host_(std::move(host)), label_(std::move(label)), lockFails_(lockFails), id_(std::move(id)) {}

    Ref<String> controllerText() override { return id_.controller; }
    Ref<String> channelText() override { return id_.channel; }
    Ref<String> deviceText() override { return id_.device; }
    Ref<String> unitText() override { return id_.unit; }
    Ref<String> model() override { return id_.model; }
    Ref<String> serial() override { return id_.serial; }
    Ref<String> vendor() override { return id_.vendor; }
    Ref<String> revision() override { return id_.revision; }
    u32 supportedOptions() override { return BlockDev::kOptWriteLock | kCommandOptions; }
    u32 options() override {
        std::lock_guard g(mutex_);
        return options_;
    }
    // The update and dismount requests act once and leave the flags alone; the write
    // lock is a flag (refused when the host is switched to fail it).
    u32 setOptions(u32 requested) override {
        // The device's lock is taken first and the host's inside it, through note. The host must
        // therefore not call into a device while it holds mutex_.
        std::lock_guard g(mutex_);
        if (requested & BlockDev::kOptUpdateHostDisk) host_->note("update " + label_);
        if (requested & BlockDev::kOptDismountHostVolume) host_->note("dismount " + label_);
        // A request that also carries the write-lock bit ends here, so the lock stays as it was.
        if (requested & kCommandOptions) return options_;
        // Only a change of state acts, so asking twice for the lock writes one journal line.
        const bool want = requested & BlockDev::kOptWriteLock, have = options_ & BlockDev::kOptWriteLock;
        if (want && !have) {
            if (lockFails_) {
                host_->note("lock " + label_ + " failed");
            } else {
                options_ |= BlockDev::kOptWriteLock;
                host_->note("lock " + label_);
            }
        } else if (!want && have) {
            options_ &= ~BlockDev::kOptWriteLock;
            host_->note("unlock " + label_);
        }
        return options_;
    }

protected:
    // Keeps the host alive as long as one of its devices is, even after the slot has dropped it.
    const Ref<W32Host> host_;

private:
    const std::string label_;
    const bool lockFails_;
    const BlockDevIdentity id_;
    std::mutex mutex_;
    u32 options_ = 0;
};

// A physical disk: its image file, written through the host so snapshots keep what
// they cover.
class PhysicalDisk : public HostDevice {
public:
    // host is copied into the base, not moved, because file_ is set up from it afterwards.
    PhysicalDisk(Ref<W32Host> host, std::string label, u32 number, BlockDevIdentity id)
        : HostDevice(host, std::move(label), false, std::move(id)), number_(number), file_(host->diskFile(number)) {}
    u32 sectorSize() override { return file_->sectorSize(); }
    u64 sectorCount() override { return file_->sectorCount(); }
    u32 read(u64 lba, u32 count, void* dst) override { return file_->read(lba, count, dst); }
    // Must not go to file_ directly: the host would then miss the old contents that its snapshots
    // need.
    u32 write(u64 lba, u32 count, const void* src) override { return host_->writeDisk(number_, lba, count, src); }

private:
    const u32 number_;
    const Ref<FileBlockDev> file_;
};

// A drive letter: its pieces joined in order.
class LiveVolume : public HostDevice {
public:
    // Needs at least one piece. The first disk's sector size holds for the whole volume because
    // W32Host::create refuses volumes whose disks differ in it.
    LiveVolume(Ref<W32Host> host, const W32HostVolumeInfo& v, BlockDevIdentity id)
        : HostDevice(host, std::string(1, v.letter), v.lockFails, std::move(id)), pieces_(v.pieces),
          sectorSize_(host->diskFile(v.pieces[0].disk)->sectorSize()) {}
    u32 sectorSize() override { return sectorSize_; }
    u64 sectorCount() override { return piecesLength(pieces_); }
    u32 read(u64 lba, u32 count, void* dst) override {
        // The count is clipped to the joined length first; each part then goes to its own disk,
        // with off placing it in the caller's buffer.
        return overPieces(pieces_, sectorSize_, lba, clip(lba, count, sectorCount()),
                          [&](const W32HostPiece& p, u64 at, u32 n, u64 off) {
                              return host_->diskFile(p.disk)->read(at, n, static_cast<u8*>(dst) + off);
                          });
    }
    u32 write(u64 lba, u32 count, const void* src) override {
        return overPieces(pieces_, sectorSize_, lba, clip(lba, count, sectorCount()),
                          [&](const W32HostPiece& p, u64 at, u32 n, u64 off) {
                              return host_->writeDisk(p.disk, at, n, static_cast<const u8*>(src) + off);
                          });
    }

private:
    const std::vector<W32HostPiece> pieces_;
    const u32 sectorSize_;
};

// A mounted shadow copy: the volume as its snapshot froze it; never written. After the
// snapshot is released it reads nothing.
class ShadowVolume : public BlockDevBase {
public:
    // The model text is the shadow path, so a mounted device tells which snapshot it shows.
    ShadowVolume(Ref<W32Host> host, std::shared_ptr<W32Host::Snapshot> s, u32 sectorSize, std::string path)
        : host_(std::move(host)), snapshot_(std::move(s)), sectorSize_(sectorSize), model_(str(path)) {}
    u32 sectorSize() override { return sectorSize_; }
    u64 sectorCount() override { return piecesLength(pieces()); }
    // Each part passes through readFrozen; after a release that answers 0, and overPieces stops at
    // once with 0 sectors.
    u32 read(u64 lba, u32 count, void* dst) override {
        return overPieces(pieces(), sectorSize_, lba, clip(lba, count, sectorCount()),
                          [&](const W32HostPiece& p, u64 at, u32 n, u64 off) {
                              return host_->readFrozen(*snapshot_, p.disk, at, n, static_cast<u8*>(dst) + off);
                          });
    }
    u32 write(u64, u32, const void*) override { return 0; }
    Ref<String> model() override { return model_; }

private:
    const std::vector<W32HostPiece>& pieces() const { return snapshot_->pieces; }
    const Ref<W32Host> host_;
    const std::shared_ptr<W32Host::Snapshot> snapshot_;
    const u32 sectorSize_;
    const Ref<String> model_;
};

Ref<String> textOf(const std::string& s) { return str(s); }

// Rounds up: 2048 sectors of 512 bytes give 1, and 2049 give 2.
u64 megabytesOf(u64 sectors, u32 sectorSize) { return (sectors * sectorSize + (1u << 20) - 1) >> 20; }

// loaded tells "no host" from "not tried yet", so a missing or refused description is not read
// again by each call of current.
struct HostSlot {
    std::mutex mutex;
    Ref<W32Host> host;
    bool loaded = false;
};
HostSlot& slot() {
    static HostSlot s;
    return s;
}

}  // namespace

// All or nothing: a disk file that does not open or a piece that does not fit gives null. Each
// volume must have a piece, and its pieces must name described disks.
Ref<W32Host> W32Host::create(const W32HostDescription& description) {
    Ref<W32Host> host(new W32Host(description));
    for (const W32HostDiskInfo& d : description.disks) {
        FileBlockDev::Settings settings;
        settings.sectorSize = d.sectorSize;
        Ref<FileBlockDev> file = FileBlockDev::open(d.path, settings);
        if (!file) {
            blockDevLog("W32 host: disk file does not open", d.path);
            return nullptr;
        }
        // Kept in the order of description.disks; diskFile relies on both lists sharing their
        // indexes.
        host->files_.push_back(std::move(file));
    }
    for (const W32HostVolumeInfo& v : description.volumes) {
        const u32 sectorSize = host->diskFile(v.pieces[0].disk)->sectorSize();
        for (const W32HostPiece& p : v.pieces) {
            const Ref<FileBlockDev> f = host->diskFile(p.disk);
            // The start is checked first so that the subtraction cannot wrap. On a disk of 1000
            // sectors, start 900 with count 200 is refused because 200 exceeds the 100 left.
            if (f->sectorSize() != sectorSize || p.start > f->sectorCount() || p.count > f->sectorCount() - p.start) {
                blockDevLog("W32 host: volume piece outside its disk", std::string(1, v.letter));
                return nullptr;
            }
        }
    }
    return host;
}

Ref<W32Host> W32Host::fromFile(const std::string& path) {
    std::string text;
    if (!File::readHostFile(path, text, 1u << 20)) {
        blockDevLog("W32 host: description does not read", path);
        return nullptr;
    }
    const size_t slash = path.rfind('/');
    W32HostDescription d;
    // The description's own folder goes along with the text: "/srv/h.ini" gives "/srv", and a bare
    // file name gives ".".
    if (!W32HostDescription::parse(text, slash == std::string::npos ? "." : path.substr(0, slash), d)) {
        blockDevLog("W32 host: description refused", path);
        return nullptr;
    }
    return create(d);
}

Ref<W32Host> W32Host::current() {
    if (Sys::info(kHostedInfoWord) == 0) return nullptr;
    HostSlot& s = slot();
    {
        std::lock_guard g(s.mutex);
        if (s.host || s.loaded) return s.host;
        s.loaded = true;
    }
    // Runs with the slot unlocked, because install takes the same mutex.
    Ref<W32Host> host = fromFile(RuntimeConfig::current()->root() + "/w32host.ini");
    if (host) install(host);
    return host;
}

void W32Host::install(Ref<W32Host> host) {
    HostSlot& s = slot();
    Ref<W32Host> previous;
    {
        std::lock_guard g(s.mutex);
        previous = std::move(s.host);
        s.host = host;
        s.loaded = true;
    }
    // Outside the lock, since stop withdraws devices. Installing the same host again must not take
    // away its own devices.
    if (previous && previous != host) previous->stop();
    // Without a host both handlers are removed, which also drops the references they held. loaded
    // stays set, so current answers null from now on and reads no file.
    if (!host) {
        Sys::setCommandHandler(kEndCommand, nullptr);
        Sys::setCommandHandler(kCloseRequestCommand, nullptr);
        return;
    }
    const Ref<W32Host> h = host;  // held by the handlers until the next install
    Sys::setCommandHandler(kEndCommand, [h] {
        h->note("end");
        return u64(1);
    });
    // Only reports the flag set by requestClose and does not clear it, so repeated queries keep
    // answering 1.
    Sys::setCommandHandler(kCloseRequestCommand, [h] {
        std::lock_guard g(h->mutex_);
        return u64(h->closeRequested_ ? 1 : 0);
    });
}

W32Host::~W32Host() = default;

const W32HostVolumeInfo* W32Host::volumeByLetter(char letter) const {
    for (const W32HostVolumeInfo& v : description_.volumes) {
        if (v.letter == letter) return &v;
    }
    return nullptr;
}

// Looks up by the described disk number, which need not be the disk's place in the list; null for
// an unknown number.
Ref<FileBlockDev> W32Host::diskFile(u32 number) const {
    for (size_t i = 0; i < description_.disks.size(); ++i) {
        if (description_.disks[i].number == number) return files_[i];
    }
    return nullptr;
}

// The eleven host-information lines the program reads from the revision string:
// revision, kind, disk numbers, number, system drive, device path, file-system text,
// label, free MB, size MB, drive type.
std::string W32Host::hostLines(const W32HostDiskInfo* disk, const W32HostVolumeInfo* volume) const {
    const std::string system = std::string(1, description_.systemLetter) + ":\\";
    std::vector<std::string> lines;
    if (disk) {
        const Ref<FileBlockDev> f = diskFile(disk->number);
        const std::string n = std::to_string(disk->number);
        lines = {disk->revision, "physical", n, n, system, "\\\\.\\PhysicalDrive" + n, "", "", "0",
                 std::to_string(megabytesOf(f->sectorCount(), f->sectorSize())), "3"};
    } else {
        // Names each disk once, in the order of the pieces: pieces on disks 1, 0 and 1 give "1 0".
        std::string disks;
        std::vector<u32> seen;
        for (const W32HostPiece& p : volume->pieces) {
            if (std::find(seen.begin(), seen.end(), p.disk) != seen.end()) continue;
            seen.push_back(p.disk);
            disks += (disks.empty() ? "" : " ") + std::to_string(p.disk);
        }
        lines = {"", "logical", disks, std::to_string(volume->letter - 'A'), system,
                 std::string("\\\\.\\") + volume->letter + ":", volume->fileSystem, volume->label,
                 std::to_string(volume->freeMB), std::to_string(volume->totalMB), std::to_string(volume->driveType)};
    }
    std::string out;
    // Empty fields still take up a line, because a reader finds a value by its line position.
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

void W32Host::start() {
    // Frees the names of an earlier start, which would otherwise count as taken below.
    withdrawAll();
    Ref<W32Host> self(this);
    std::vector<std::string> names;
    for (size_t i = 0; i < description_.disks.size(); ++i) {
        const W32HostDiskInfo& d = description_.disks[i];
        BlockDevIdentity id;
        id.controller = textOf(d.controller);
        id.channel = textOf(d.channel);
        id.device = textOf(d.device);
        id.unit = textOf(d.unit);
        id.model = textOf(d.model);
        id.serial = textOf(d.serial);
        id.vendor = textOf(d.vendor);
        id.revision = textOf(hostLines(&d, nullptr));
        // Named by place in the list, not by disk number: a lone disk with number 5 still gets
        // index 0.
        const std::string name = DeviceNames::numbered(kPhysicalPrefix, static_cast<u32>(i));
        // Only names that were really published are remembered; withdrawing a taken one later
        // would remove somebody else's device.
        if (BlockDev::publish(name, makeRef<PhysicalDisk>(self, name, d.number, id))) names.push_back(name);
        else blockDevLog("W32 host: name taken", name);
    }
    for (const W32HostVolumeInfo& v : description_.volumes) {
        // The volume borrows its controller text from the disk that holds its first piece.
        const W32HostDiskInfo* first = nullptr;
        for (const W32HostDiskInfo& d : description_.disks) {
            if (d.number == v.pieces[0].disk) first = &d;
        }
        BlockDevIdentity id;
        id.controller = textOf(first->controller);
        id.model = textOf(std::string("Volume ") + v.letter + ":");
        id.revision = textOf(hostLines(nullptr, &v));
        const std::string name = DeviceNames::numbered(kVolumePrefix, static_cast<u32>(v.letter - 'A'));
        if (BlockDev::publish(name, makeRef<LiveVolume>(self, v, id))) names.push_back(name);
        else blockDevLog("W32 host: name taken", name);
    }
    std::lock_guard g(mutex_);
    published_.insert(published_.end(), names.begin(), names.end());
    journal_.push_back("start");
}

// Snapshots stay live: only the names and mounts go, so a shadow copy can be mounted again
// afterwards.
void W32Host::stop() {
    withdrawAll();
    note("stop");
}

void W32Host::withdrawAll() {
    std::vector<std::string> names;
    {
        std::lock_guard g(mutex_);
        // The list is emptied under the lock and worked through after it, so two callers cannot
        // withdraw the same names and no device call runs under mutex_.
        names.swap(published_);
        mounts_.clear();
    }
    // A name withdrawn already elsewhere is no fault here.
    for (const std::string& n : names) (void)BlockDev::withdraw(n);
}

// Empty for names without the volume prefix, for letters not described, and for volumes not
// published at the moment, such as before start or after stop.
std::vector<W32HostPiece> W32Host::location(std::string_view name) const {
    const std::string_view prefix = kVolumePrefix;
    if (name.substr(0, prefix.size()) != prefix) return {};
    for (const W32HostVolumeInfo& v : description_.volumes) {
        if (name == DeviceNames::numbered(prefix, static_cast<u32>(v.letter - 'A'))) {
            std::lock_guard g(mutex_);
            if (std::find(published_.begin(), published_.end(), name) != published_.end()) return v.pieces;
        }
    }
    return {};
}

std::string W32Host::shadowPath(const Snapshot& s) { return kShadowPrefix + std::to_string(s.id); }

// Checks every path before making anything, so one failing volume leaves no partial set behind.
// The check runs unlocked because note takes mutex_ itself.
std::vector<std::shared_ptr<W32Host::Snapshot>> W32Host::snapshot(const std::vector<std::string>& paths) {
    std::vector<const W32HostVolumeInfo*> volumes;
    for (const std::string& p : paths) {
        // Only the exact form "C:\" counts, in either case; anything else becomes letter 0 and is
        // looked up as such.
        const char letter = p.size() == 3 && p[1] == ':' && p[2] == '\\' ? p[0] : 0;
        const W32HostVolumeInfo* v = volumeByLetter(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
        if (!v || v->snapshotFails) {
            note("snapshot " + p + " failed");
            return {};
        }
        volumes.push_back(v);
    }
    std::vector<std::shared_ptr<Snapshot>> made;
    // One lock spans the whole set. writeDisk needs the same lock, so no write can fall between
    // two volumes and they are frozen at the same moment.
    std::lock_guard g(mutex_);
    for (const W32HostVolumeInfo* v : volumes) {
        auto s = std::make_shared<Snapshot>();
        s->id = ++shadowCounter_;
        s->letter = v->letter;
        // No sector is copied now; kept fills up only as covered sectors are overwritten.
        s->pieces = v->pieces;
        live_.push_back(s);
        made.push_back(s);
        journal_.push_back(std::string("snapshot ") + v->letter + ":\\ " + std::to_string(s->id));
    }
    return made;
}

void W32Host::release(const std::shared_ptr<Snapshot>& s) {
    std::vector<std::string> names;
    {
        std::lock_guard g(mutex_);
        // Once out of live_, the snapshot costs later writes nothing, and its path can no longer
        // be mounted.
        live_.erase(std::remove(live_.begin(), live_.end(), s), live_.end());
        s->released = true;
        // Mounted devices may still hold the object, so the saved sectors are freed here and not
        // left to its destructor.
        s->kept.clear();
        journal_.push_back("release " + std::to_string(s->id));
        // Its mounts go with it, so their names can be mounted again.
        for (auto it = mounts_.begin(); it != mounts_.end();) {
            if (it->second != s) {
                ++it;
                continue;
            }
            names.push_back(it->first);
            published_.erase(std::remove(published_.begin(), published_.end(), it->first), published_.end());
            it = mounts_.erase(it);
        }
    }
    // A name withdrawn already elsewhere is no fault here.
    for (const std::string& n : names) (void)BlockDev::withdraw(n);
}

bool W32Host::mount(std::string_view shadowPath, std::string_view name) {
    std::shared_ptr<Snapshot> s;
    {
        std::lock_guard g(mutex_);
        // The path is compared with that of each live snapshot, so a released one is not found and
        // the mount fails.
        for (const auto& l : live_) {
            if (W32Host::shadowPath(*l) == shadowPath) s = l;
        }
    }
    const W32HostVolumeInfo* v = s ? volumeByLetter(s->letter) : nullptr;
    if (!v || v->mountFails) {
        note("mount " + std::string(shadowPath) + " " + std::string(name) + " failed");
        return false;
    }
    const u32 sectorSize = diskFile(v->pieces[0].disk)->sectorSize();
    Ref<BlockDev> shadow(new ShadowVolume(Ref<W32Host>(this), s, sectorSize, std::string(shadowPath)));
    // Copied under the lock but called without it, so the wrapper is free to use the host.
    MountWrapper wrap;
    {
        std::lock_guard g(mutex_);
        wrap = wrapMounts_;
    }
    if (wrap) shadow = wrap(shadow);
    if (!BlockDev::publish(name, shadow)) {
        note("mount " + std::string(shadowPath) + " " + std::string(name) + " failed");
        return false;
    }
    // Recorded only after publishing worked, so that withdrawAll and release take back just the
    // names this host owns.
    std::lock_guard g(mutex_);
    published_.emplace_back(name);
    mounts_.emplace_back(std::string(name), s);
    journal_.push_back("mount " + std::string(shadowPath) + " " + std::string(name));
    return true;
}

// Applies to later mounts only; an empty function turns wrapping off again.
void W32Host::wrapMounts(MountWrapper wrap) {
    std::lock_guard g(mutex_);
    wrapMounts_ = std::move(wrap);
}

u32 W32Host::writeDisk(u32 number, u64 lba, u32 count, const void* src) {
    const Ref<FileBlockDev> f = diskFile(number);
    if (!f) return 0;
    count = BlockDev::clip(lba, count, f->sectorCount());
    if (count == 0) return 0;
    const u32 size = f->sectorSize();
    // Held from saving the old sectors until the new ones are written; otherwise readFrozen could
    // see new data whose old contents are not kept yet.
    std::lock_guard g(mutex_);
    for (const auto& s : live_) {
        for (const W32HostPiece& p : s->pieces) {
            if (p.disk != number) continue;
            // The overlap of write and piece: a write of 10 sectors at 95 against a piece starting
            // at 100 with 50 sectors gives 100 up to, not including, 105.
            const u64 first = std::max(lba, p.start), end = std::min(lba + count, p.start + p.count);
            for (u64 at = first; at < end; ++at) {
                // Only the first write since the snapshot saves a sector; a later one must not
                // replace the frozen contents with newer ones.
                auto [it, fresh] = s->kept.try_emplace({number, at});
                if (!fresh) continue;
                it->second.resize(size);
                if (f->read(at, 1, it->second.data()) != 1) {
                    // The empty entry must go, or readFrozen would use it as saved data. The whole
                    // write is refused, and sectors saved before this one still match the disk.
                    s->kept.erase(it);
                    blockDevLog("W32 host: old sector for a snapshot does not read", std::to_string(at));
                    return 0;
                }
            }
        }
    }
    return f->write(lba, count, src);
}

u32 W32Host::readFrozen(const Snapshot& s, u32 number, u64 lba, u32 count, void* dst) {
    const Ref<FileBlockDev> f = diskFile(number);
    if (!f) return 0;
    std::lock_guard g(mutex_);
    if (s.released) return 0;
    // Takes the present contents first; sectors changed since the snapshot are then replaced
    // below.
    const u32 got = f->read(lba, count, dst);
    const u32 size = f->sectorSize();
    // kept is ordered by disk and then LBA, so the walk starts at the first saved sector in range
    // and ends at another disk or past the sectors really read.
    for (auto it = s.kept.lower_bound({number, lba}); it != s.kept.end() && it->first.first == number &&
                                                      it->first.second < lba + got;
         ++it) {
        // A saved sector 103 in a read from 100 with 512-byte sectors lands at byte 1536.
        std::memcpy(static_cast<u8*>(dst) + (it->first.second - lba) * size, it->second.data(), size);
    }
    return got;
}

void W32Host::requestClose() {
    std::lock_guard g(mutex_);
    closeRequested_ = true;
}

// Takes mutex_, so code that already holds it adds to journal_ directly.
void W32Host::note(std::string line) {
    std::lock_guard g(mutex_);
    journal_.push_back(std::move(line));
}

// Answers a copy, which stays unchanged while other threads go on adding lines.
std::vector<std::string> W32Host::journal() const {
    std::lock_guard g(mutex_);
    return journal_;
}

void W32Host::clearJournal() {
    std::lock_guard g(mutex_);
    journal_.clear();
}
