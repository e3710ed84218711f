/*
 * Simulates a PCI machine inside the process: device models sit on one bus, and drivers reach them
 * through small wrapper objects for functions, register windows, port ranges and interrupt lines.
 * An access goes from its wrapper to busRead or busWrite, which finds the model whose BAR covers
 * the address and calls it under busMutex_. Interrupt state has its own mutex: setLine records
 * which models assert a line and wakes the waiting reservations. Each wrapper holds a reference to
 * the machine, so the machine outlives them.
 */
#include "runtime/hw/ModelMachine.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "runtime/core/Clock.h"
#include "runtime/hw/HwLog.h"
#include "runtime/hw/PciClaim.h"

namespace {
// Configuration access of one claimed function on the model bus.
class ModelFunction : public PciFunction {
public:
    ModelFunction(Ref<ModelMachine> machine, Ref<DeviceModel> model, PciAddress address, Ref<Object> claim)
        : machine_(std::move(machine)), model_(std::move(model)), address_(address), claim_(std::move(claim)) {}
    PciAddress address() const override { return address_; }
    Ref<HwMachine> machine() const override { return machine_; }
    Ref<IrqLine> irq() override {
        const u8 line = interruptLine();
        return line ? machine_->reserveIrq(line, true) : nullptr;
    }

protected:
    bool readConfig(u32 off, u32 bytes, u32& v) override {
        v = machine_->configRead(*model_, off, bytes);
        return true;
    }
    bool writeConfig(u32 off, u32 bytes, u32 v) override {
        machine_->configWrite(*model_, off, bytes, v);
        return true;
    }

private:
    Ref<ModelMachine> machine_;
    Ref<DeviceModel> model_;
    PciAddress address_;
    // Not read anywhere: holding the reference keeps the function claimed for as long as this
    // object lives.
    Ref<Object> claim_;
};

class ModelMmio : public MmioWindow {
public:
    ModelMmio(Ref<ModelMachine> machine, u64 base, u64 size) : machine_(std::move(machine)), base_(base), size_(size) {}
    u64 base() const noexcept override { return base_; }
    u64 size() const noexcept override { return size_; }

protected:
    // The machine gets the absolute address and decodes it anew on each access, so the window
    // itself is tied to no model.
    u32 read(u64 off, u32 bytes) override { return machine_->busRead(false, base_ + off, bytes); }
    void write(u64 off, u32 bytes, u32 v) override { machine_->busWrite(false, base_ + off, bytes, v); }

private:
    Ref<ModelMachine> machine_;
    u64 base_, size_;
};

class ModelPorts : public PortRange {
public:
    ModelPorts(Ref<ModelMachine> machine, u16 base, u32 count, std::function<void()> release)
        : machine_(std::move(machine)), base_(base), count_(count), release_(std::move(release)) {}
    // Runs before the members are destroyed, so the machine is still there when the reservation is
    // taken off its list.
    ~ModelPorts() override { release_(); }
    u16 base() const noexcept override { return base_; }
    u32 count() const noexcept override { return count_; }

protected:
    u32 in(u16 p, u32 bytes) override { return machine_->busRead(true, p, bytes); }
    void out(u16 p, u32 bytes, u32 v) override { machine_->busWrite(true, p, bytes, v); }

private:
    Ref<ModelMachine> machine_;
    u16 base_;
    u32 count_;
    std::function<void()> release_;
};
}  // namespace

// One reservation of an interrupt line. Level-triggered: a wait returns while the line is
// asserted and this reservation is not masked, and masks it.
class ModelIrq : public IrqLine {
public:
    ModelIrq(Ref<ModelMachine> machine, u32 line) : machine_(std::move(machine)), line_(line) {}
    // The lock guard ends with this body, before machine_ drops its reference, so the mutex still
    // exists when it is unlocked. Once the last holder is gone the exclusive flag is cleared.
    ~ModelIrq() override {
        std::lock_guard<std::mutex> g(machine_->irqMutex_);
        auto& l = machine_->lines_[line_];
        l.holders.remove(this);
        if (l.holders.empty()) l.exclusive = false;
    }
    u32 line() const noexcept override { return line_; }
    bool wait(u64 timeoutMs) override {
        std::unique_lock<std::mutex> lock(machine_->irqMutex_);
        auto ready = [&] { return !masked_ && !machine_->lines_[line_].asserting.empty(); };
        bool got;
        if (timeoutMs == kForever) {
            machine_->irqCv_.wait(lock, ready);
            got = true;
        } else {
            got = Clock::waitFor(machine_->irqCv_, lock, timeoutMs, ready);
        }
        // Only a successful wait masks; a timeout leaves the state as it was. Without the mask, a
        // line that stays asserted would make the next wait return at once, before the driver has
        // quieted its device.
        if (got) masked_ = true;
        return got;
    }
    bool unmask() override {
        std::lock_guard<std::mutex> g(machine_->irqMutex_);
        masked_ = false;
        // Wakes a thread already waiting on this reservation: if the line stayed asserted all
        // along, no further setLine call need come to do it.
        machine_->irqCv_.notify_all();
        return true;
    }

private:
    Ref<ModelMachine> machine_;
    u32 line_;
    bool masked_ = false;  // guarded by the machine's interrupt mutex
};

Ref<ModelMachine> ModelMachine::create(const std::string& name, u64 dmaBytes) {
    const std::string dir = hwStateDir(name);
    if (dir.empty()) return nullptr;
    const std::string path = dir + "/dma.pool";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        hwLog("model DMA memory not opened: ", path);
        return nullptr;
    }
    // Another process may use the pool already: its size holds.
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > 0) dmaBytes = static_cast<u64>(st.st_size);
    void* mem = MAP_FAILED;
    // Gives a new file its full size, filled with zeros; a file that already has contents is set
    // to the size it has and keeps them.
    if (ftruncate(fd, static_cast<off_t>(dmaBytes)) == 0)
        mem = mmap(nullptr, dmaBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (mem == MAP_FAILED) {
        hwLog("model DMA memory not mapped: ", path);
        return nullptr;
    }
    Ref<DmaPool> pool = DmaPool::create(static_cast<u8*>(mem), kDmaPhysicalBase, dmaBytes, dir + "/dma.lock",
                                        [mem, dmaBytes] { munmap(mem, dmaBytes); });
    if (!pool) return nullptr;
    return Ref<ModelMachine>(new ModelMachine(name, std::move(pool)));
}

// Models are reference counted and may live longer than the machine, so each one is told to forget
// the raw pointer that plug gave it.
ModelMachine::~ModelMachine() {
    for (Slot& s : slots_) s.model->plugged(nullptr, 0);
}

PciAddress ModelMachine::plug(Ref<DeviceModel> model, u8 irqLine) {
    std::lock_guard<std::recursive_mutex> g(busMutex_);
    PciAddress a;
    // Device numbers start at 1 and follow the order of plugging in; slots are not removed, so a
    // number is not given twice.
    a.device = static_cast<u8>(slots_.size() + 1);
    // The firmware's part: each BAR at the next free address aligned to its size.
    for (u32 i = 0; i < pci::kBarCount; ++i) {
        const PciBar& b = model->barLayout(i);
        if (b.kind == BarKind::None) continue;
        u64& next = b.kind == BarKind::Io ? nextIo_ : nextMem_;
        // Rounds up to a multiple of the size, which must be a power of two. With next at
        // 0xFE001000 and a size of 0x20000, the BAR lands at 0xFE020000 and next moves on to
        // 0xFE040000.
        next = (next + b.size - 1) & ~(b.size - 1);
        model->assignBar(i, next);
        next += b.size;
    }
    // A line number outside the table becomes 0, no interrupt. This call has to come before the
    // reference is moved into the slot.
    model->plugged(this, irqLine < kLines ? irqLine : 0);
    slots_.push_back({a, std::move(model)});
    return a;
}

std::vector<PciAddress> ModelMachine::functions() {
    std::lock_guard<std::recursive_mutex> g(busMutex_);
    std::vector<PciAddress> out;
    for (const Slot& s : slots_) out.push_back(s.address);
    return out;
}

// The caller holds busMutex_, as the slot list is walked without locking.
DeviceModel* ModelMachine::modelAt(const PciAddress& address) {
    for (Slot& s : slots_)
        if (s.address == address) return s.model.get();
    return nullptr;
}

u32 ModelMachine::classOf(const PciAddress& address) {
    std::lock_guard<std::recursive_mutex> g(busMutex_);
    DeviceModel* m = modelAt(address);
    // The dword at offset 8 has the revision in its low byte, and the shift drops it: 0x0C033001
    // becomes 0x0C0330, that is class, subclass and programming interface. An address with no
    // model gives 0xFFFFFF.
    return m ? m->configRead(pci::kOffRevision, 4) >> 8 : 0xFFFFFF;
}

Ref<PciFunction> ModelMachine::openClaimed(const PciAddress& address, Ref<Object> claimLock) {
    std::lock_guard<std::recursive_mutex> g(busMutex_);
    DeviceModel* m = modelAt(address);
    if (!m) return nullptr;
    return Ref<PciFunction>(new ModelFunction(Ref<ModelMachine>(this), Ref<DeviceModel>(m), address, std::move(claimLock)));
}

Ref<MmioWindow> ModelMachine::mapMmio(u64 physical, u64 size) {
    // Refuses an empty window and one whose end wraps past 64 bits. Whether a model decodes the
    // range is not looked at here.
    if (size == 0 || physical + size < physical) return nullptr;
    return Ref<MmioWindow>(new ModelMmio(Ref<ModelMachine>(this), physical, size));
}

Ref<PortRange> ModelMachine::reservePorts(u16 base, u32 count, bool exclusive) {
    if (count == 0 || base + count > 0x10000) return nullptr;
    std::lock_guard<std::recursive_mutex> g(busMutex_);
    for (const PortReservation& r : ports_) {
        // Both ranges are half open, so neighbours do not collide: port 0x60 and port 0x61, one
        // port each, can both be reserved exclusively. Overlap is allowed when both sides are
        // shared.
        const bool overlap = base < r.base + r.count && r.base < base + count;
        if (overlap && (exclusive || r.exclusive)) {
            hwLog("ports already reserved: ", hwHex(base));
            return nullptr;
        }
    }
    ports_.push_back({base, count, exclusive});
    Ref<ModelMachine> self(this);
    return Ref<PortRange>(new ModelPorts(self, base, count, [self, base, count] { self->dropReservation(base, count); }));
}

void ModelMachine::dropReservation(u16 base, u32 count) {
    std::lock_guard<std::recursive_mutex> g(busMutex_);
    // Several shared reservations may have the same base and count. They are interchangeable,
    // since an exclusive one cannot coexist with them, so erasing the first match is enough.
    auto it = std::find_if(ports_.begin(), ports_.end(), [&](const PortReservation& r) { return r.base == base && r.count == count; });
    if (it != ports_.end()) ports_.erase(it);
}

Ref<IrqLine> ModelMachine::reserveIrq(u32 line, bool shared) {
    if (line == 0 || line >= kLines) return nullptr;
    std::lock_guard<std::mutex> g(irqMutex_);
    Line& l = lines_[line];
    // A held line accepts another holder only if both the present holders and the newcomer share
    // it.
    if (!l.holders.empty() && (l.exclusive || !shared)) return nullptr;
    auto* irq = new ModelIrq(Ref<ModelMachine>(this), line);
    // The list holds a plain pointer, not a reference; the reservation's destructor takes it out
    // again.
    l.holders.push_back(irq);
    l.exclusive = !shared;
    return Ref<IrqLine>(irq);
}

// Call with busMutex_ held. The first match in plug order wins, and bar and offset are set only
// when a model is found.
DeviceModel* ModelMachine::decoder(bool io, u64 address, u32& bar, u64& offset) {
    for (Slot& s : slots_) {
        for (u32 i = 0; i < pci::kBarCount; ++i) {
            const PciBar b = s.model->decodedBar(i);
            if (b.kind == BarKind::None || (b.kind == BarKind::Io) != io) continue;
            // Subtracting the base first avoids computing the end of the BAR, which could
            // overflow.
            if (address >= b.base && address - b.base < b.size) {
                bar = i;
                offset = address - b.base;
                return s.model.get();
            }
        }
    }
    return nullptr;
}

u32 ModelMachine::configRead(DeviceModel& model, u32 offset, u32 bytes) {
    std::lock_guard<std::recursive_mutex> g(busMutex_);
    return model.configRead(offset, bytes);
}

void ModelMachine::configWrite(DeviceModel& model, u32 offset, u32 bytes, u32 value) {
    std::lock_guard<std::recursive_mutex> g(busMutex_);
    model.configWrite(offset, bytes, value);
}

u32 ModelMachine::busRead(bool io, u64 address, u32 bytes) {
    std::lock_guard<std::recursive_mutex> g(busMutex_);
    u32 bar = 0;
    u64 off = 0;
    DeviceModel* m = decoder(io, address, bar, off);
    // An undecoded read gives all ones in the width of the access: 1 byte shifts by 24 and gives
    // 0xFF, 2 bytes give 0xFFFF, 4 bytes 0xFFFFFFFF.
    return m ? m->regRead(bar, off, bytes) : 0xFFFFFFFF >> (8 * (4 - bytes));
}

void ModelMachine::busWrite(bool io, u64 address, u32 bytes, u32 value) {
    std::lock_guard<std::recursive_mutex> g(busMutex_);
    u32 bar = 0;
    u64 off = 0;
    // A write that no model decodes is dropped without a trace.
    if (DeviceModel* m = decoder(io, address, bar, off)) m->regWrite(bar, off, bytes, value);
}

// The mutex is recursive, so fn may itself issue bus or configuration accesses on this thread.
void ModelMachine::serialize(const std::function<void()>& fn) {
    std::lock_guard<std::recursive_mutex> g(busMutex_);
    fn();
}

bool ModelMachine::dma(u64 physical, void* data, u64 bytes, bool toMemory) {
    // Null unless the whole range lies in a buffer the pool handed out; then nothing is copied in
    // either direction.
    u8* mem = pool_->resolve(physical, bytes);
    if (!mem) {
        std::lock_guard<std::recursive_mutex> g(busMutex_);
        ++dmaFaults_;
        hwLog("DMA outside a handed-out buffer at ", hwHex(physical) + " (" + std::to_string(bytes) + " bytes)");
        return false;
    }
    if (toMemory) std::memcpy(mem, data, bytes);
    else std::memcpy(data, mem, bytes);
    return true;
}

u32 ModelMachine::dmaFaults() const {
    std::lock_guard<std::recursive_mutex> g(busMutex_);
    return dmaFaults_;
}

void ModelMachine::setLine(u32 line, const DeviceModel* model, bool asserted) {
    if (line == 0 || line >= kLines) return;
    std::lock_guard<std::mutex> g(irqMutex_);
    auto& a = lines_[line].asserting;
    // Each model appears at most once, so asserting twice still takes one deassert. The line stays
    // asserted until the last model lets go of it.
    auto it = std::find(a.begin(), a.end(), model);
    if (asserted && it == a.end()) a.push_back(model);
    if (!asserted && it != a.end()) a.erase(it);
    irqCv_.notify_all();
}
