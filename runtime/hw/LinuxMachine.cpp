/*
 * Drives real PCI devices from user space through sysfs, port instructions and uio. create() maps
 * the DMA window and builds the pool on it; functions() and classOf() feed the claim search, and
 * openClaimed() opens the configuration file that a LinuxFunction then owns. Claimed functions are
 * noted in a list under a mutex, because reserveIrq() gets just a line number and must find a
 * claimed function behind it. BAR addresses come from sysfs and are mapped through the BAR's own
 * resource file.
 */
#include "runtime/hw/LinuxMachine.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/io.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "runtime/hw/HwLog.h"
#include "runtime/hw/PciClaim.h"
#include "runtime/hw/PciDefs.h"

namespace {
// Resource flags of sysfs "resource".
constexpr u64 kResIo = 0x100, kResMem = 0x200, kResPrefetch = 0x2000, kResMem64 = 0x100000;

// Gives the first line; a missing file gives "", which classOf() tests for.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

bool writeText(const std::string& path, const std::string& text) {
    // Without O_CREAT a missing sysfs attribute is a failure. The value goes out in one write, as
    // sysfs handles each write call on its own.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

bool parseAddress(const char* name, PciAddress& a) {
    unsigned d = 0, b = 0, dev = 0, f = 0;
    char tail = 0;
    // %c catches trailing text: "0000:00:1f.2" converts 4 fields and passes, "0000:00:1f.2x"
    // converts 5 and fails, and "." converts none.
    if (std::sscanf(name, "%4x:%2x:%2x.%1x%c", &d, &b, &dev, &f, &tail) != 4) return false;
    a = PciAddress{static_cast<u16>(d), static_cast<u8>(b), static_cast<u8>(dev), static_cast<u8>(f)};
    return true;
}

class LinuxFunction : public PciFunction {
public:
    LinuxFunction(Ref<LinuxMachine> machine, PciAddress address, int fd, Ref<Object> claim)
        : machine_(std::move(machine)), address_(address), fd_(fd), claim_(std::move(claim)) {
        // interruptLine() reads through fd_, which is set by now, and reaches this class's
        // readConfig although the constructor is still running.
        machine_->noteClaimed(address_, interruptLine(), true);
    }
    ~LinuxFunction() override {
        // claim_ is a member and goes after this body, so the list entry and the descriptor are
        // gone before this object lets go of the claim.
        machine_->noteClaimed(address_, 0, false);
        close(fd_);
    }
    PciAddress address() const override { return address_; }
    Ref<HwMachine> machine() const override { return machine_; }
    // Takes the BAR from sysfs, so unlike sizeBar() it writes no register and leaves the device's
    // decoding alone.
    PciBar bar(u32 index) override { return isUpperHalf(index) ? PciBar{} : machine_->resourceBar(address_, index); }
    Ref<IrqLine> irq() override { return machine_->openUio(address_, interruptLine()); }

protected:
    bool readConfig(u32 off, u32 bytes, u32& v) override {
        // pread fills just the low bytes on little-endian x86, so the rest must be zero: a 2-byte
        // read of 0x8086 gives 0x00008086.
        v = 0;
        return pread(fd_, &v, bytes, off) == static_cast<ssize_t>(bytes);
    }
    bool writeConfig(u32 off, u32 bytes, u32 v) override {
        return pwrite(fd_, &v, bytes, off) == static_cast<ssize_t>(bytes);
    }

private:
    Ref<LinuxMachine> machine_;
    PciAddress address_;
    int fd_;
    Ref<Object> claim_;
};

// A memory BAR mapped through sysfs.
class LinuxMmio : public MmioWindow {
public:
    // map is the page-aligned start that munmap needs; the registers begin skew bytes later, so
    // offset 0 means base even in mid-page.
    LinuxMmio(u64 base, u64 size, u8* map, u64 mapBytes, u64 skew)
        : base_(base), size_(size), map_(map), mapBytes_(mapBytes), regs_(map + skew) {}
    ~LinuxMmio() override { munmap(map_, mapBytes_); }
    u64 base() const noexcept override { return base_; }
    u64 size() const noexcept override { return size_; }

protected:
    u32 read(u64 off, u32 bytes) override {
        switch (bytes) {
            case 1: return at<u8>(off);
            case 2: return at<u16>(off);
            default: return at<u32>(off);
        }
    }
    void write(u64 off, u32 bytes, u32 v) override {
        switch (bytes) {
            case 1: at<u8>(off) = static_cast<u8>(v); break;
            case 2: at<u16>(off) = static_cast<u16>(v); break;
            default: at<u32>(off) = v; break;
        }
    }

private:
    // volatile keeps the compiler from merging or dropping accesses, each of which can have an
    // effect in the device; T sets the access width.
    template <class T>
    volatile T& at(u64 off) { return *reinterpret_cast<volatile T*>(regs_ + off); }
    u64 base_, size_;
    u8* map_;
    u64 mapBytes_;
    u8* regs_;
};

// Runs port instructions directly, so the calling thread needs the permission that reservePorts()
// obtains; Linux grants it per thread.
class LinuxPorts : public PortRange {
public:
    LinuxPorts(u16 base, u32 count) : base_(base), count_(count) {}
    u16 base() const noexcept override { return base_; }
    u32 count() const noexcept override { return count_; }

protected:
    u32 in(u16 p, u32 bytes) override {
        switch (bytes) {
            case 1: return inb(p);
            case 2: return inw(p);
            default: return inl(p);
        }
    }
    void out(u16 p, u32 bytes, u32 v) override {
        switch (bytes) {
            case 1: outb(static_cast<u8>(v), p); break;
            case 2: outw(static_cast<u16>(v), p); break;
            default: outl(v, p); break;
        }
    }
    void inWords(u16 p, u16* words, u32 n) override { insw(p, words, n); }
    void outWords(u16 p, const u16* words, u32 n) override { outsw(p, words, n); }

private:
    u16 base_;
    u32 count_;
};

// uio_pci_generic masks the function's INTx (command register bit 10) when it fires and
// offers no unmask through the node: the line is unmasked by clearing that bit again.
class LinuxIrq : public IrqLine {
public:
    LinuxIrq(int fd, int configFd, u32 line) : fd_(fd), configFd_(configFd), line_(line) {}
    ~LinuxIrq() override {
        close(fd_);
        close(configFd_);
    }
    u32 line() const noexcept override { return line_; }
    bool wait(u64 timeoutMs) override {
        pollfd p{fd_, POLLIN, 0};
        // poll takes an int, with -1 for no limit; longer finite waits are cut to 0x7FFFFFFF ms,
        // about 24 days.
        const int ms = timeoutMs == kForever ? -1 : static_cast<int>(std::min<u64>(timeoutMs, 0x7FFFFFFF));
        int rc;
        // A signal ends poll with EINTR; without the retry it would pass for a time-out.
        do {
            rc = poll(&p, 1, ms);
        } while (rc < 0 && errno == EINTR);
        if (rc <= 0) return false;
        // uio delivers a 4-byte event count. Reading it consumes the event; left unread, the next
        // poll would return at once.
        u32 count = 0;
        return ::read(fd_, &count, sizeof count) == sizeof count;
    }
    bool unmask() override {
        // Reading first keeps the other command bits: 0x0406 becomes 0x0006, with memory decoding
        // and bus mastering still on.
        u16 command = 0;
        if (pread(configFd_, &command, 2, pci::kOffCommand) != 2) return false;
        command &= static_cast<u16>(~pci::kCmdIntxDisable);
        return pwrite(configFd_, &command, 2, pci::kOffCommand) == 2;
    }

private:
    int fd_, configFd_;
    u32 line_;
};

// The uio node of a function, "" when it has none.
std::string uioName(const std::string& dir) {
    std::string found;
    if (DIR* d = opendir((dir + "/uio").c_str())) {
        while (dirent* e = readdir(d))
            if (std::strncmp(e->d_name, "uio", 3) == 0) found = e->d_name;
        closedir(d);
    }
    return found;
}
}  // namespace

Ref<LinuxMachine> LinuxMachine::create(u64 dmaBase, u64 dmaSize, const LinuxHwPaths& paths) {
    if (access((paths.pci + "/devices").c_str(), R_OK) != 0) {
        hwLog("no PCI bus in sysfs");
        return nullptr;
    }
    // mmap needs a page-aligned file offset, so the base must be a multiple of 4 KiB; the size is
    // held to the same step.
    if (dmaSize == 0 || (dmaBase & 0xFFF) || (dmaSize & 0xFFF)) {
        hwLog("no DMA window configured (hw dmaBase, dmaSize)");
        return nullptr;
    }
    const std::string dir = hwStateDir("linux");
    if (dir.empty()) return nullptr;
    const int fd = ::open(paths.memory.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        hwLog("physical memory not opened: ", paths.memory);
        return nullptr;
    }
    void* mem = mmap(nullptr, dmaSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(dmaBase));
    close(fd);
    if (mem == MAP_FAILED) {
        hwLog("DMA window not mapped at ", hwHex(dmaBase));
        return nullptr;
    }
    Ref<DmaPool> pool = DmaPool::create(static_cast<u8*>(mem), dmaBase, dmaSize, dir + "/dma.lock",
                                        [mem, dmaSize] { munmap(mem, dmaSize); });
    if (!pool) return nullptr;
    return Ref<LinuxMachine>(new LinuxMachine(std::move(pool), paths));
}

std::string LinuxMachine::deviceDir(const PciAddress& address) const {
    return paths_.pci + "/devices/" + address.text();
}

std::vector<PciAddress> LinuxMachine::functions() {
    std::vector<PciAddress> out;
    if (DIR* d = opendir((paths_.pci + "/devices").c_str())) {
        while (dirent* e = readdir(d)) {
            PciAddress a;
            if (parseAddress(e->d_name, a)) out.push_back(a);
        }
        closedir(d);
    }
    // readdir promises no order. Zero-padded hex makes text order bus order, and claim() takes the
    // first free match in it.
    std::sort(out.begin(), out.end(), [](const PciAddress& x, const PciAddress& y) { return x.text() < y.text(); });
    return out;
}

u32 LinuxMachine::classOf(const PciAddress& address) {
    const std::string s = readText(deviceDir(address) + "/class");
    // strtoul accepts the 0x prefix. The fallback reads as class 0xFF, so an unreadable function
    // does not pass for class 0.
    return s.empty() ? 0xFFFFFF : static_cast<u32>(std::strtoul(s.c_str(), nullptr, 16));
}

PciBar LinuxMachine::resourceBar(const PciAddress& address, u32 index) const {
    std::ifstream in(deviceDir(address) + "/resource");
    std::string line;
    for (u32 i = 0; i <= index && std::getline(in, line); ++i) {
    }
    unsigned long long start = 0, end = 0, flags = 0;
    if (index >= pci::kBarCount || std::sscanf(line.c_str(), "%llx %llx %llx", &start, &end, &flags) != 3 ||
        end <= start)
        return {};
    PciBar b;
    b.base = start;
    // end is inclusive: 0xFEBF0000 to 0xFEBF0FFF gives 0x1000 bytes. An unused BAR has zeros for
    // both and has already returned as None.
    b.size = end - start + 1;
    if (flags & kResIo) b.kind = BarKind::Io;
    else if (flags & kResMem) b.kind = (flags & kResMem64) ? BarKind::Mem64 : BarKind::Mem32;
    b.prefetchable = flags & kResPrefetch;
    return b;
}

Ref<PciFunction> LinuxMachine::openClaimed(const PciAddress& address, Ref<Object> claimLock) {
    const std::string path = deviceDir(address) + "/config";
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        hwLog("PCI configuration not opened: ", path);
        return nullptr;
    }
    return Ref<PciFunction>(new LinuxFunction(Ref<LinuxMachine>(this), address, fd, std::move(claimLock)));
}

void LinuxMachine::noteClaimed(const PciAddress& address, u8 line, bool held) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = std::find_if(claimed_.begin(), claimed_.end(), [&](const auto& c) { return c.first == address; });
    // Removing first keeps one entry per address; a release passes held as false and stops there.
    if (it != claimed_.end()) claimed_.erase(it);
    if (held) claimed_.emplace_back(address, line);
}

Ref<MmioWindow> LinuxMachine::mapMmio(u64 physical, u64 size) {
    if (size == 0 || physical + size < physical) return nullptr;
    for (const PciAddress& a : functions()) {
        for (u32 i = 0; i < pci::kBarCount; ++i) {
            const PciBar b = resourceBar(a, i);
            // The whole range must lie in one BAR. Once physical >= b.base holds, the differences
            // cannot wrap.
            if ((b.kind != BarKind::Mem32 && b.kind != BarKind::Mem64) || physical < b.base ||
                physical - b.base >= b.size || size > b.size - (physical - b.base))
                continue;
            const std::string path = deviceDir(a) + "/resource" + std::to_string(i);
            const int fd = ::open(path.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
            if (fd < 0) {
                hwLog("BAR not opened: ", path);
                return nullptr;
            }
            const u64 page = static_cast<u64>(sysconf(_SC_PAGESIZE));
            // The mapping must start on a page: 0x20 bytes at BAR offset 0x1010 with 4 KiB pages
            // give start 0x1000, skew 0x10 and bytes 0x1000.
            const u64 offset = physical - b.base, start = offset & ~(page - 1), skew = offset - start;
            const u64 bytes = (skew + size + page - 1) & ~(page - 1);
            void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(start));
            close(fd);
            if (p == MAP_FAILED) {
                hwLog("BAR not mapped: ", path);
                return nullptr;
            }
            return Ref<MmioWindow>(new LinuxMmio(physical, size, static_cast<u8*>(p), bytes, skew));
        }
    }
    hwLog("no memory BAR holds ", hwHex(physical));
    return nullptr;
}

Ref<PortRange> LinuxMachine::reservePorts(u16 base, u32 count, bool /*exclusive*/) {
    if (count == 0 || base + count > 0x10000) return nullptr;
    // Ranges ending by 0x400 use ioperm, such as 8 ports at 0x3F8; higher ones use iopl(3), which
    // opens the whole port space to the thread.
    const bool ok = base + count <= 0x400 ? ioperm(base, count, 1) == 0 : iopl(3) == 0;
    if (!ok) {
        hwLog("I/O ports not granted: ", std::strerror(errno));
        return nullptr;
    }
    return Ref<PortRange>(new LinuxPorts(base, count));
}

Ref<IrqLine> LinuxMachine::reserveIrq(u32 line, bool /*shared*/) {
    PciAddress owner;
    bool found = false;
    {
        // Held for the search alone; owner is a copy, so openUio() can do its sysfs work without
        // blocking noteClaimed().
        std::lock_guard<std::mutex> g(mutex_);
        for (const auto& [a, l] : claimed_) {
            if (l == line && line != 0) {
                owner = a;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        hwLog("no claimed PCI function uses interrupt line ", std::to_string(line));
        return nullptr;
    }
    return openUio(owner, line);
}

// Uses an existing uio node if there is one. Otherwise a bound kernel driver stays in place and
// the call fails, while an unbound function is given to uio_pci_generic.
Ref<IrqLine> LinuxMachine::openUio(const PciAddress& address, u32 line) {
    const std::string dir = deviceDir(address);
    std::string uio = uioName(dir);
    if (uio.empty()) {
        char target[512] = {};
        // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
        if (readlink((dir + "/driver").c_str(), target, sizeof target - 1) > 0) {
            hwLog("function is held by a kernel driver: ", target);
            return nullptr;
        }
        // The override must be set before the probe, since the probe is when the kernel picks a
        // driver by it.
        if (!writeText(dir + "/driver_override", "uio_pci_generic") ||
            !writeText(paths_.pci + "/drivers_probe", address.text())) {
            hwLog("uio_pci_generic not bound to ", address.text());
            return nullptr;
        }
        // The node appears once the driver is bound, so a second lookup is needed.
        uio = uioName(dir);
        if (uio.empty()) {
            hwLog("no uio node for ", address.text());
            return nullptr;
        }
    }
    const std::string node = "/dev/" + uio;
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    const int configFd = ::open((dir + "/config").c_str(), O_RDWR | O_CLOEXEC);
    // Either open may fail alone, so the descriptor that did open is closed.
    if (fd < 0 || configFd < 0) {
        hwLog("interrupt node not opened: ", node);
        if (fd >= 0) close(fd);
        if (configFd >= 0) close(configFd);
        return nullptr;
    }
    return Ref<IrqLine>(new LinuxIrq(fd, configFd, line));
}
