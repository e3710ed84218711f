/*
 * Plays the device end of the bulk-only protocol from memory, so a driver can be run without
 * hardware. A command wrapper arriving on the OUT pipe is executed at once against the addressed
 * unit, which leaves reply data, a status wrapper and the next phase behind; the transfers that
 * follow only hand these over, or take in a write's data. The order is therefore wrapper, data if
 * announced, status. Control requests it does not know go on to the base hub. One mutex guards the
 * protocol state and the command log, while the settings are plain public fields, to be changed
 * while no transfer runs.
 */
#pragma once
// A bulk-only SCSI disk behind the scripted hub: several logical units (a CD-ROM among
// them if wanted), sense data, NOT READY and UNIT ATTENTION at start, 512- and
// 4096-byte sectors, capacities past 2^32 sectors, and faults played on the status
// wrappers (phase errors, bad signatures, stale tags, missing wrappers) or the data
// stage (a stall). Unwritten sectors read as a pattern of LUN, LBA and byte offset.
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "usb/core/tests/ModelHub.h"
#include "usb/storage/BotDefs.h"

struct ModelLun {
    u8 type = 0;
    u32 sectorSize = 512;
    u64 sectors = 4096;
    std::string vendor = "Vantora", product = "Model Disk", revision = "1.0";
    u32 notReadyTurs = 0;      // TEST UNIT READY answers NOT READY (4/2) this many times
    bool unitAttention = false;  // the first TEST UNIT READY answers UNIT ATTENTION
    u64 mediumErrorLba = ~u64(0);  // a read that covers it fails with MEDIUM ERROR
    // Keyed by LBA, each entry as long as sectorSize was at the time of the write. sector() copies
    // sectorSize bytes out of it, so the size must not grow once something is written.
    std::map<u64, std::vector<u8>> written;

    // The sum is cut to its low byte: LUN 1, LBA 2, byte 3 gives 62 + 21 + 101 = 184. The term on
    // the upper half tells an LBA cut to 32 bits apart: LBA 2^32 starts with 13, LBA 0 with 0.
    static u8 pattern(u32 lun, u64 lba, u32 i) { return static_cast<u8>(lba * 31 + (lba >> 32) * 13 + i * 7 + lun * 101); }
    void sector(u32 lun, u64 lba, u8* out) const {
        auto it = written.find(lba);
        if (it != written.end()) {
            std::memcpy(out, it->second.data(), sectorSize);
            return;
        }
        for (u32 i = 0; i < sectorSize; ++i) out[i] = pattern(lun, lba, i);
    }
};

// DataStall and NoStatus act in in(), when the host comes to collect; the others alter the
// prepared status wrapper in applyFault().
enum class BotFault { None, PhaseError, BadSignature, StaleTag, AltSignature, NoStatus, DataStall, Failed };

// Taken from the wrapper as the host sent it, before range checks. lba and count stay 0 for
// commands other than the four reads and writes.
struct SeenCommand {
    u8 lun, opcode;
    u64 lba;
    u32 count, dataLength, tag;
};

class BotDiskHub : public ModelHub {
public:
    // The base is built before the members, so it gets the reference before the move empties the
    // parameter.
    explicit BotDiskHub(Ref<ModelMachine> machine) : ModelHub(machine), machine_(std::move(machine)) {}

    std::vector<ModelLun> luns{ModelLun{}};
    int maxLunAnswer = 0;  // below 0: the answer is that code (a stall is -9)
    std::map<u8, std::deque<BotFault>> faults;  // by opcode, taken one per command
    bool faultEveryCommand = false;  // with one fault queued: apply it to every command
    std::vector<SeenCommand> seen;
    std::vector<u16> clearedHalts;
    std::atomic<u32> bulkResets{0}, overlapsSeen{0}, maxLunAsked{0};

    // Returns copies made under the lock, so it can be called while transfers run; reading seen
    // directly needs quiet pipes.
    std::vector<SeenCommand> commands(u8 opcode) {
        std::lock_guard<std::mutex> g(m_);
        std::vector<SeenCommand> out;
        for (const auto& c : seen)
            if (c.opcode == opcode) out.push_back(c);
        return out;
    }
    size_t commandCount() {
        std::lock_guard<std::mutex> g(m_);
        return seen.size();
    }

    s32 transferOut(Ref<USBDeviceInt> d, Ref<USBChannelInt> c, u32 buffer, u32 length) override {
        if (c->transferType() == 2) return out(buffer, length);
        if (s32 r; classRequest(c, buffer, length, r)) return r;
        return ModelHub::transferOut(d, c, buffer, length);
    }
    // On the bulk pipe the two buffers are two stages in turn, such as wrapper and data. The
    // result is the second one's, unless the first fails and the second is never tried.
    s32 transferOutPair(Ref<USBDeviceInt> d, Ref<USBChannelInt> c, u32 b1, u32 l1, u32 b2, u32 l2) override {
        if (c->transferType() != 2) return ModelHub::transferOutPair(d, c, b1, l1, b2, l2);
        const s32 r = out(b1, l1);
        return r < 0 ? r : out(b2, l2);
    }
    s32 transferIn(Ref<USBDeviceInt> d, Ref<USBChannelInt> c, u32 buffer, u32 length) override {
        if (c->transferType() == 2) return in(buffer, length);
        if (s32 r; classRequest(c, buffer, length, r)) return r;
        return ModelHub::transferIn(d, c, buffer, length);
    }
    // A good pair answers the length of the first buffer only, the data, while an error in the
    // second, the status, replaces it.
    s32 transferInPair(Ref<USBDeviceInt> d, Ref<USBChannelInt> c, u32 b1, u32 l1, u32 b2, u32 l2) override {
        if (c->transferType() != 2) return ModelHub::transferInPair(d, c, b1, l1, b2, l2);
        const s32 r = in(b1, l1);
        if (r < 0) return r;
        const s32 r2 = in(b2, l2);
        return r2 < 0 ? r2 : r;
    }

private:
    enum class Phase { Idle, DataIn, DataOut, Status };

    // Returns true when the request was answered here, with the answer in result. False, also when
    // the setup packet cannot be fetched, lets the caller pass it to the base hub.
    bool classRequest(const Ref<USBChannelInt>& c, u32 buffer, u32 length, s32& result) {
        usb::SetupPacket p{};
        if (!machine_->dma(c->asControl()->setupAddress(), &p, sizeof p, false)) return false;
        std::lock_guard<std::mutex> g(m_);
        if (p.bmRequestType == 0xA1 && p.bRequest == bot::kGetMaxLun) {
            ++maxLunAsked;
            if (maxLunAnswer < 0) {
                result = maxLunAnswer;
                return true;
            }
            u8 b = static_cast<u8>(maxLunAnswer);
            result = length && machine_->dma(buffer, &b, 1, true) ? 1 : 0;
            return true;
        }
        if (p.bmRequestType == 0x21 && p.bRequest == bot::kMassStorageReset) {
            ++bulkResets;
            // The halts stay as they are: a stalled pipe moves again only after its own
            // CLEAR_FEATURE, so a host that resets without clearing them keeps getting stalls.
            phase_ = Phase::Idle;
            result = 0;
            return true;
        }
        if (p.bmRequestType == 0x02 && p.bRequest == 1) {
            clearedHalts.push_back(p.wIndex);
            (p.wIndex & 0x80 ? haltedIn_ : haltedOut_) = false;
            result = 0;
            return true;
        }
        return false;
    }

    s32 out(u32 buffer, u32 length) {
        std::lock_guard<std::mutex> g(m_);
        if (haltedOut_) return usbresult::kStall;
        if (phase_ == Phase::DataOut) {
            std::vector<u8> data(length);
            if (length && !machine_->dma(buffer, data.data(), length, false)) return -100;
            finishWrite(data);
            phase_ = Phase::Status;
            return static_cast<s32>(length);
        }
        // A wrapper that comes before the previous status was collected is counted but still
        // executed, so the test judges it afterwards.
        if (phase_ != Phase::Idle) ++overlapsSeen;
        bot::CommandBlockWrapper w{};
        if (length != sizeof w || !machine_->dma(buffer, &w, sizeof w, false) || w.signature != bot::kCbwSignature) {
            // Both pipes stall on a malformed wrapper and no command is logged.
            haltedIn_ = haltedOut_ = true;
            return usbresult::kStall;
        }
        execute(w);
        return static_cast<s32>(length);
    }

    s32 in(u32 buffer, u32 length) {
        std::lock_guard<std::mutex> g(m_);
        if (haltedIn_) return usbresult::kStall;
        if (phase_ == Phase::DataIn) {
            // The phase moves on before the outcome is known, so after a stall and a cleared halt
            // the status wrapper can still be collected.
            phase_ = Phase::Status;
            if (fault_ == BotFault::DataStall) {
                haltedIn_ = true;
                return usbresult::kStall;
            }
            // A shorter reply makes a short transfer, and bytes beyond the host's buffer are
            // dropped. A failed read hands over 0 bytes here and reports its failure in the
            // status.
            const u32 n = std::min<u32>(length, static_cast<u32>(dataIn_.size()));
            if (n && !machine_->dma(buffer, dataIn_.data(), n, true)) return -100;
            return static_cast<s32>(n);
        }
        // With NoStatus the phase stays at Status, so each further attempt times out until a reset
        // or a new command.
        if (phase_ != Phase::Status || fault_ == BotFault::NoStatus) return usbresult::kTimeout;
        phase_ = Phase::Idle;
        const u32 n = std::min<u32>(length, sizeof csw_);
        if (n && !machine_->dma(buffer, &csw_, n, true)) return -100;
        return static_cast<s32>(n);
    }

    void setSense(u8 key, u8 asc, u8 ascq) {
        sense_ = {};
        sense_.responseCode = 0x70;
        sense_.senseKey = key;
        // Counts the bytes after the first 8, which makes 18 bytes of sense in all.
        sense_.additionalLength = 10;
        sense_.asc = asc;
        sense_.ascq = ascq;
    }

    void execute(const bot::CommandBlockWrapper& w) {
        const u8 op = w.cb[0];
        SeenCommand s{w.lun, op, 0, 0, w.dataTransferLength, w.tag};
        if (op == scsi::kRead10 || op == scsi::kWrite10) {
            s.lba = scsi::getBE(w.cb + 2, 4);
            s.count = static_cast<u32>(scsi::getBE(w.cb + 7, 2));
        } else if (op == scsi::kRead16 || op == scsi::kWrite16) {
            s.lba = scsi::getBE(w.cb + 2, 8);
            s.count = static_cast<u32>(scsi::getBE(w.cb + 10, 4));
        }
        seen.push_back(s);
        fault_ = takeFault(op);
        dataIn_.clear();
        pendingWrite_ = s;
        csw_ = {bot::kCswSignature, w.tag, 0, bot::kStatusPassed};
        const bool in = w.flags & bot::kDataIn;
        bool ok = w.lun < luns.size() && scsiCommand(luns[w.lun], s, w);
        if (!ok) csw_.status = bot::kStatusFailed;
        // A reply never exceeds what the wrapper announced, and the residue is the part not
        // supplied: a refused read of 4 sectors of 512 bytes leaves 2048.
        if (in) dataIn_.resize(std::min<size_t>(dataIn_.size(), w.dataTransferLength));
        csw_.dataResidue = in ? w.dataTransferLength - static_cast<u32>(dataIn_.size()) : 0;
        // Runs after the command so that the fault overrides its result. A read that is to fail
        // this way has its data ready and still delivers it.
        applyFault(w);
        phase_ = w.dataTransferLength == 0 ? Phase::Status : in ? Phase::DataIn : Phase::DataOut;
        // The host sends its data even for a refused write, so the stage is still played and
        // finishWrite() drops the bytes.
        if (w.dataTransferLength && !in && !ok) writeRefused_ = true;
    }

    BotFault takeFault(u8 op) {
        auto it = faults.find(op);
        if (it == faults.end() || it->second.empty()) return BotFault::None;
        const BotFault f = it->second.front();
        // Faults stay tied to their opcode even when they repeat; commands with no queue of their
        // own run normally.
        if (!faultEveryCommand) it->second.pop_front();
        return f;
    }

    void applyFault(const bot::CommandBlockWrapper& w) {
        switch (fault_) {
        case BotFault::PhaseError: csw_.status = bot::kStatusPhaseError; break;
        case BotFault::BadSignature: csw_.signature = 0x12345678; break;
        case BotFault::StaleTag: csw_.tag = w.tag - 1; break;
        case BotFault::AltSignature: csw_.signature = bot::kCswSignatureAlt; break;
        case BotFault::Failed:
            csw_.status = bot::kStatusFailed;
            setSense(3, 0x11, 0);
            break;
        default: break;
        }
    }

    bool scsiCommand(ModelLun& u, const SeenCommand& s, const bot::CommandBlockWrapper& w) {
        const u32 lun = w.lun;
        switch (s.opcode) {
        case scsi::kInquiry: {
            scsi::InquiryData d{};
            d.peripheral = u.type;
            d.additionalLength = 31;
            pad(d.vendor, sizeof d.vendor, u.vendor);
            pad(d.product, sizeof d.product, u.product);
            pad(d.revision, sizeof d.revision, u.revision);
            give(&d, sizeof d);
            return true;
        }
        case scsi::kTestUnitReady:
            // Reported ahead of NOT READY, and once only, because the flag is cleared here. Each
            // refusal costs one TEST UNIT READY; START STOP UNIT does not shorten the wait.
            if (u.unitAttention) {
                u.unitAttention = false;
                setSense(scsi::kSenseUnitAttention, 0x29, 0);
                return false;
            }
            if (u.notReadyTurs > 0) {
                --u.notReadyTurs;
                setSense(scsi::kSenseNotReady, 4, 2);
                return false;
            }
            return true;
        case scsi::kStartStopUnit: return true;
        // The sense is copied before it is cleared, so it can be read once. One sense block serves
        // all units.
        case scsi::kRequestSense: give(&sense_, sizeof sense_); setSense(0, 0, 0); return true;
        case scsi::kReadCapacity10: {
            u8 d[8];
            // The answer is the last LBA, not the count: 4096 sectors give 4095. A larger unit
            // answers 0xFFFFFFFF, which sends the host to the 16-byte form.
            scsi::putBE(d, std::min<u64>(u.sectors - 1, 0xFFFFFFFFu), 4);
            scsi::putBE(d + 4, u.sectorSize, 4);
            give(d, sizeof d);
            return true;
        }
        case scsi::kServiceAction16: {
            u8 d[32] = {};
            scsi::putBE(d, u.sectors - 1, 8);
            scsi::putBE(d + 8, u.sectorSize, 4);
            give(d, std::min<u32>(32, static_cast<u32>(scsi::getBE(w.cb + 10, 4))));
            return true;
        }
        case scsi::kRead10:
        case scsi::kRead16: {
            if (!inRange(u, s)) return false;
            // One bad sector fails the whole command without data, even for the sectors in front
            // of it.
            if (u.mediumErrorLba >= s.lba && u.mediumErrorLba < s.lba + s.count) {
                setSense(3, 0x11, 0);
                return false;
            }
            dataIn_.resize(size_t(s.count) * u.sectorSize);
            for (u32 i = 0; i < s.count; ++i) u.sector(lun, s.lba + i, dataIn_.data() + size_t(i) * u.sectorSize);
            return true;
        }
        case scsi::kWrite10:
        case scsi::kWrite16: return inRange(u, s);
        default: setSense(5, 0x20, 0); return false;
        }
    }

    bool inRange(const ModelLun& u, const SeenCommand& s) {
        // The announced byte length must match the sector count exactly, so a driver that computes
        // either one wrongly is refused.
        if (s.lba + s.count > u.sectors || s.dataLength != u64(s.count) * u.sectorSize) {
            setSense(5, 0x21, 0);
            return false;
        }
        return true;
    }

    void finishWrite(const std::vector<u8>& data) {
        if (writeRefused_) {
            writeRefused_ = false;
            return;
        }
        const SeenCommand& s = pendingWrite_;
        if (s.lun >= luns.size()) return;
        ModelLun& u = luns[s.lun];
        // Stores whole sectors only; a short data stage leaves the remaining ones unwritten.
        for (u32 i = 0; i < s.count && size_t(i + 1) * u.sectorSize <= data.size(); ++i)
            u.written[s.lba + i].assign(data.begin() + size_t(i) * u.sectorSize,
                                        data.begin() + size_t(i + 1) * u.sectorSize);
    }

    void give(const void* p, size_t n) {
        const auto* b = static_cast<const u8*>(p);
        dataIn_.assign(b, b + n);
    }
    // Fields are filled with spaces and have no terminator; longer text is cut.
    static void pad(char* field, size_t n, const std::string& text) {
        std::memset(field, ' ', n);
        std::memcpy(field, text.data(), std::min(n, text.size()));
    }

    Ref<ModelMachine> machine_;
    std::mutex m_;
    Phase phase_ = Phase::Idle;
    // Kept until the next command, since in() consults it in the later stages.
    BotFault fault_ = BotFault::None;
    std::vector<u8> dataIn_;
    bot::CommandStatusWrapper csw_{};
    scsi::SenseData sense_{};
    SeenCommand pendingWrite_{};
    bool writeRefused_ = false;
    bool haltedIn_ = false, haltedOut_ = false;
};
