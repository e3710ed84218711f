// Stand-in for the outside ext resizer. Started by the engine with the block device's
// name, the new size in device sectors and "offset=<first sector>", it finds the host
// path behind that name in the runtime configuration, checks the volume with e2fsck and
// grows or shrinks it with resize2fs, and answers the progress on its channel (see
// filesystems/ext/ResizerProtocol.h). Its log is "resize2fs.log".
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <string>
#include <thread>

#include "filesystems/ext/ResizerProtocol.h"
#include "runtime/blockdev/ConfiguredBlockDevs.h"
#include "runtime/core/Clock.h"
#include "runtime/io/FileLog.h"
#include "runtime/io/StdIO.h"
#include "runtime/ipc/Binary.h"
#include "runtime/ipc/Chn.h"
#include "runtime/ipc/Msg.h"
#include "tools/resize2fs/ToolRun.h"

namespace {

constexpr u64 kHandOverMs = 10000;  // how long the last answer waits to be fetched
constexpr u32 kPassMarks = 40;      // progress marks resize2fs prints per pass

void log(const std::string& text) { StdIO::stdOutPrinter()->print(text).eol(); }

// The progress word and the channel that answers it.
class ProgressServer {
public:
    explicit ProgressServer(Ref<Chn> channel) : channel_(std::move(channel)), thread_([this] { serve(); }) {}
    ~ProgressServer() {
        channel_->close();
        thread_.join();
    }
    void setPercent(u32 percent) { word_.store(std::min<u32>(percent, 99)); }
    // Publishes the result and waits (bounded) until the engine has fetched it.
    void finish(u32 result) {
        const u32 percent = result == kResizerOk ? 100 : word_.load() & kResizerPercentMask;
        word_.store(percent | kResizerFinished | result << kResizerResultShift);
        const u64 deadline = Clock::nowMs() + kHandOverMs;
        while (!delivered_.load() && Clock::nowMs() < deadline) Clock::sleepMs(20);
    }

private:
    void serve() {
        while (Ref<InMsg> request = channel_->receive()) {
            const u32 word = word_.load();
            Ref<OutMsg> reply = OutMsg::create();
            reply->setCode(word);
            if (request->reply(reply) && (word & kResizerFinished)) delivered_.store(true);
        }
    }

    Ref<Chn> channel_;
    std::atomic<u32> word_{0};
    std::atomic<bool> delivered_{false};
    std::thread thread_;
};

bool parseNumber(std::string_view text, u64& value) {
    if (text.empty() || text.size() > 19) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc();
}

struct Request {
    std::string path;
    u32 sectorSize = 512;
    u64 offsetBytes = 0;
    u64 newBytes = 0;
    u64 deviceBytes = 0;
    bool regularFile = false;
};

// Checks the arguments against the configured device; false (with a log line) for an
// unknown name, a device without a host path, or a volume that would not lie on it.
bool readRequest(Request& r) {
    if (Program::argCount() != 3) return false;
    const std::string name(sv(Program::arg(1)));
    const std::string sizeText(sv(Program::arg(2)));
    const std::string offsetText(sv(Program::arg(3)));
    u64 sectors = 0, offset = 0;
    if (!parseNumber(sizeText, sectors) || sectors == 0 || offsetText.rfind("offset=", 0) != 0 ||
        !parseNumber(std::string_view(offsetText).substr(7), offset)) {
        log("Bad size or offset: " + sizeText + " " + offsetText);
        return false;
    }
    for (const BlockDevEntry& e : RuntimeConfig::current()->blockDevices()) {
        if (e.name != name) continue;
        Ref<FileBlockDev> dev = openConfiguredBlockDev(e);
        if (!dev) break;
        const u64 deviceSectors = dev->sectorCount();
        if (offset > deviceSectors || sectors > deviceSectors - offset) {
            log("Volume does not fit on " + name);
            return false;
        }
        r.path = e.path;
        r.sectorSize = e.sectorSize;
        r.offsetBytes = offset * e.sectorSize;
        r.newBytes = sectors * e.sectorSize;
        r.deviceBytes = deviceSectors * e.sectorSize;
        struct stat st;
        r.regularFile = stat(e.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        return true;
    }
    log("No host device behind " + name);
    return false;
}

// A loop device over the volume, for tools that refuse the offset option.
class LoopDevice {
public:
    bool attach(const Request& r) {
        const std::vector<std::string> argv = {hostToolPath("losetup"), "--find", "--show",
                                               "--offset", std::to_string(r.offsetBytes),
                                               "--sizelimit", std::to_string(r.newBytes), r.path};
        std::string shown;
        if (runHostTool(argv, {[&](const std::string& l) { shown = l; }, nullptr}) != 0 ||
            shown.rfind("/dev/loop", 0) != 0)
            return false;
        path_ = shown;
        return true;
    }
    ~LoopDevice() {
        if (!path_.empty()) runHostTool({hostToolPath("losetup"), "-d", path_}, {});
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

ToolOutput logged() { return {[](const std::string& l) { log(l); }, nullptr}; }

// e2fsck's exit codes below 4 mean a consistent volume (possibly after repairs).
bool checkVolume(const std::string& device, int* code) {
    *code = runHostTool({hostToolPath("e2fsck"), "-f", "-p", device}, logged());
    return *code >= 0 && *code < 4;
}

bool resizeVolume(const std::string& device, const Request& r, ProgressServer& progress) {
    u32 marks = 0;
    ToolOutput out{[&](const std::string& l) {
                       log(l);
                       if (l.rfind("Begin pass", 0) == 0) marks = 0;
                   },
                   [&](char c) {
                       if (c == 'X') progress.setPercent(++marks * 100 / kPassMarks);
                   }};
    const std::string size = std::to_string(r.newBytes / 512) + "s";
    return runHostTool({hostToolPath("resize2fs"), "-p", device, size}, out) == 0;
}

// Whether the volume must be reached through a loop device. resize2fs cuts a regular
// file down to the volume's new size, measured from the file's start whatever the
// offset, which would destroy everything behind the volume; a path holding '?' cannot
// carry the offset option at all.
bool needsLoop(const Request& r) {
    if (r.path.find('?') != std::string::npos) return true;
    return r.regularFile && !(r.offsetBytes == 0 && r.newBytes == r.deviceBytes);
}

u32 run(ProgressServer& progress) {
    Request r;
    if (!readRequest(r)) return kResizerBadArguments;
    LoopDevice loop;
    std::string device = r.path + "?offset=" + std::to_string(r.offsetBytes);
    if (needsLoop(r)) {
        if (!loop.attach(r)) {
            log("No loop device for " + r.path + "; the volume cannot be resized safely");
            return kResizerBadArguments;
        }
        device = loop.path();
    }
    int code = 0;
    bool checked = checkVolume(device, &code);
    // Devices whose driver refuses the offset option go through a loop device too.
    if (!checked && code == 8 && loop.path().empty()) {
        log("Offset refused; trying a loop device");
        if (loop.attach(r)) {
            device = loop.path();
            checked = checkVolume(device, &code);
        }
    }
    if (!checked) {
        log("Volume check failed: " + std::to_string(code));
        return kResizerCheckFailed;
    }
    return resizeVolume(device, r, progress) ? kResizerOk : kResizerResizeFailed;
}

}  // namespace

int main() {
    if (Ref<FileLog> file = FileLog::out("resize2fs.log", true, 0x40000)) StdIO::stdOut(file);
    Ref<Chn> channel = Chn::create(nullptr, resizerChannelName(getpid()));
    if (!channel) {
        log("Couldn't open the progress channel");
        return 1;
    }
    u32 result;
    {
        ProgressServer progress(channel);
        result = run(progress);
        log("Result: " + std::to_string(result));
        progress.finish(result);
    }
    return result == kResizerOk ? 0 : 1;
}
