/*
 * Replaces the engine and the dialogs of a copy run by objects that write what they were asked
 * into a shared Journal. A factory call of the engine turns its media and settings into one line
 * of text and answers a new scripted task, which the test finds in the engine's task field. The
 * test then changes that task's fields, and the next poll reads them through the overridden
 * getters. The dialogs answer nothing themselves: the test plays the user by calling the
 * controller, and reads the journal or the stored arguments afterwards.
 */
#pragma once
// Recording stand-ins of the engine's factories, of a copy task whose counters a test
// scripts, and of the copy run's dialogs, for the copy stages' tests.
#include <sstream>

#include "app/wizard/CopyRun.h"
#include "app/wizard/tests/WizardFakes.h"
#include "disk/RangeBlockDev.h"

namespace wizardtest {

// A copy task whose figures the test sets between polls.
class ScriptedTask : public FakeTask {
public:
    // Shares the journal with the engine that made it, so task.start stands in order with the
    // factory line before it.
    explicit ScriptedTask(Ref<Journal> j) : FakeTask(std::move(j)) {}
    // The getters return these fields as they stand at the moment of the poll; nothing advances by
    // itself.
    u64 toCopy = 0, copied = 0, reads = 0, writes = 0, verifies = 0;
    u32 result = 0;
    bool completed = false, verifying = false, verifyDone = false;
    // Sectors written per target, by target index. A target without an entry counts 0, so a test
    // fills in only what it needs.
    std::vector<u64> written;

    // Records the start only; the state stays as it was until the test sets publicState.
    void start() override { journal->add("task.start"); }
    // Stopped tasks come to rest only when the test says so (settle()).
    void stop() override { journal->add("task.stop"); }
    // Gives the idle state that a stopped engine reaches later, so a test can poll between stop()
    // and the real standstill.
    void settle() { publicState = kTaskStateIdle; }
    u64 sectorsToCopy() override { return toCopy; }
    u64 sectorsCopied() override { return copied; }
    u64 readErrors() override { return reads; }
    u64 writeErrors() override { return writes; }
    u64 verifyErrors() override { return verifies; }
    u32 resultCode() override { return result; }
    bool copyCompleted() override { return completed; }
    bool verifyEnabled() override { return verifying; }
    bool verifyCompleted() override { return verifyDone; }
    u32 blockBytes() override { return 0x80000; }
    u64 sectorsWritten(u32 t) override { return t < written.size() ? written[t] : 0; }
};

// How a medium reads in the journal: its device (disk name, partition, window), start.
inline std::string describe(const Ref<Medium>& m) {
    std::ostringstream s;
    // A window shows its first and last sector and the size of what lies beneath: window(10-1009
    // of 300000) is 1000 sectors of a 300000-sector device.
    if (const auto* r = dynamic_cast<RangeBlockDev*>(m->device.get())) {
        s << "window(" << r->first() << "-" << r->last() << " of " << r->inner()->sectorCount() << ")";
    } else {
        s << "dev(" << m->device->sectorCount() << ")";
    }
    // A medium over the whole device has no start worth printing; otherwise the start sector
    // follows, as in dev(200000)@2048.
    if (m->isWholeDevice()) s << "@whole";
    else s << "@" << m->startSector;
    // Only the presence of a name is recorded, not its text.
    if (m->name) s << " named";
    return s.str();
}

inline std::string describe(const Ref<MediumList>& list) {
    // Keeps the order of the targets, so a swapped list gives a different line.
    std::string out = "[";
    for (size_t i = 0; i < list->size(); ++i) out += (i ? ", " : "") + describe((*list)[i]);
    return out + "]";
}

// Records every factory call as one journal line and answers a scripted task.
class RecordingEngine : public CopyEngine {
public:
    explicit RecordingEngine(Ref<Journal> j) : journal(std::move(j)) {}
    Ref<Journal> journal;
    Ref<ScriptedTask> task;

    // Replaces the previous task: after a second copy is started, a test must read the task field
    // again or it scripts the old one.
    Ref<CopyTask> answer() {
        task = makeRef<ScriptedTask>(journal);
        return task;
    }
    Ref<CopyTask> createCopy(Ref<Medium> source, Ref<MediumList> targets, u32 buffer, bool retry, bool verify,
                             bool overlap, Ref<AreaList> areas, bool copyAll, bool wholeDisk, u32 limit) override {
        std::ostringstream s;
        // The buffer size is printed in hex, and std::dec must follow it or the limit would come
        // out in hex too.
        s << "copy " << describe(source) << " -> " << describe(targets) << " buffer=0x" << std::hex << buffer
          << std::dec << " retry=" << retry << " verify=" << verify << " overlap=" << overlap
          << " areas=" << (areas ? "yes" : "no") << " copyAll=" << copyAll << " wholeDisk=" << wholeDisk
          << " limit=" << limit;
        journal->add(s.str());
        return answer();
    }
    // The common tail of both backup lines. The buffer stands last, so the switch to hex touches
    // no other figure.
    static std::string backup(const Ref<BackupSettings>& b) {
        std::ostringstream s;
        s << " name=" << sv(b->name()) << " verify=" << b->verify() << " retry=" << b->errorRetryPass()
          << " wholeDisk=" << b->wholeDisk() << " raw=" << b->rawImage() << " usedOnly=" << b->usedOnly()
          << " overlap=" << b->overlapIo() << " buffer=0x" << std::hex << b->bufferSize();
        return s.str();
    }
    // The common tail of both restore lines, with the hex buffer last as in backup().
    static std::string restore(const Ref<RestoreSettings>& r) {
        std::ostringstream s;
        s << " name=" << sv(r->name()) << " verify=" << r->verify() << " overlap=" << r->overlapIo()
          << " resize=" << r->resizeToTarget() << " buffer=0x" << std::hex << r->bufferSize();
        return s.str();
    }
    Ref<CopyTask> createImage(Ref<Medium> source, Ref<MediumList> targets, Ref<BackupSettings> b) override {
        journal->add("backup " + describe(source) + " -> " + describe(targets) + backup(b));
        return answer();
    }
    Ref<CopyTask> createImageHosted(Ref<Medium> source, Ref<TList<u32>> drives, Ref<BackupSettings> b) override {
        // The hosted form receives bare drive numbers in place of media, so the line lists them
        // without a device description.
        std::string d = "[";
        for (size_t i = 0; i < drives->size(); ++i) d += (i ? "," : "") + std::to_string((*drives)[i]);
        journal->add("backupHosted " + describe(source) + " -> " + d + "]" + backup(b));
        return answer();
    }
    Ref<CopyTask> restoreImage(Ref<Medium> source, Ref<MediumList> targets, Ref<RestoreSettings> r) override {
        journal->add("restore " + describe(source) + " -> " + describe(targets) + restore(r));
        return answer();
    }
    Ref<CopyTask> restoreImageHosted(u32 drive, Ref<MediumList> targets, Ref<RestoreSettings> r) override {
        journal->add("restoreHosted " + std::to_string(drive) + " -> " + describe(targets) + restore(r));
        return answer();
    }
};

// Takes the listeners but does not keep them: no answer comes back unless the test calls the
// controller itself.
class RecordingRunDialogs : public CopyRunDialogs {
public:
    explicit RecordingRunDialogs(Ref<Journal> j) : journal(std::move(j)) {}
    Ref<Journal> journal;
    // The last arguments of showMbrOptions(), kept whole because the journal line names only the
    // dialog.
    MbrHelperOptions mbrInitial, mbrDefaults;
    u32 recommendedType = 0;
    u64 recommendedSize = 0;
    // Holds zeros until showMbrResult() is called.
    std::array<u8, 4> signature{};

    static std::string hex(u32 v) {
        std::ostringstream s;
        s << "0x" << std::hex << v;
        return s.str();
    }
    void showCopyError(const Ref<Frame>&, u32 code, u32 sk, u32 tk) override {
        journal->add("copyError " + hex(code) + " " + std::to_string(sk) + " " + std::to_string(tk));
    }
    void showCopySetupNotice(const Ref<Frame>&, u32 tk) override { journal->add("setupNotice " + std::to_string(tk)); }
    void askWipeIncompleteTarget(const Ref<Frame>&) override { journal->add("askWipe"); }
    void askRemoveMedia(const Ref<Frame>&, Ref<CopyFlowListener>) override { journal->add("askRemoveMedia"); }
    void askMbrUpdate(const Ref<Frame>&, Ref<CopyFlowListener>) override { journal->add("askMbrUpdate"); }
    void showMbrOptions(const Ref<Frame>&, const MbrHelperOptions& o, const MbrHelperOptions& d,
                        Ref<MbrOptionsResultListener>, Ref<Disk>, s32, Ref<Disk>, s32, u32 type, u64 size) override {
        journal->add("mbrOptions");
        mbrInitial = o;
        mbrDefaults = d;
        recommendedType = type;
        recommendedSize = size;
    }
    void showMbrResult(const Ref<Frame>&, const std::array<u8, 4>& s) override {
        journal->add("mbrResult");
        signature = s;
    }
    void showReport(const Ref<Frame>&, Ref<CopyFlowListener>, const Ref<CopyOutcome>& o) override {
        // Tells whether an outcome record came with the report, not what it holds.
        journal->add(std::string("report ") + (o ? "record" : "null"));
    }
    void showDetails(const Ref<Frame>&, const Ref<CopyOutcome>&) override { journal->add("details"); }
    void showLockWait(const Ref<Frame>&) override { journal->add("lockWait"); }
    void closeLockWait() override { journal->add("lockWait.close"); }
    void showTargetLockFailed(const Ref<Frame>&, const Ref<String>& letters) override {
        journal->add("targetLockFailed " + txt(letters));
    }
    void showSourceLockFailed(const Ref<Frame>&, const Ref<String>& letters, bool usedBlocks, u32 sk,
                              u32 tk) override {
        journal->add("sourceLockFailed " + txt(letters) + " usedBlocks=" + std::to_string(usedBlocks) + " " +
                     std::to_string(sk) + " " + std::to_string(tk));
    }
    bool showImageEstimate(const Ref<Frame>&, u64 base, u64 a1, u64 a2, u64 a3) override {
        journal->add("estimate " + std::to_string(base) + " " + std::to_string(a1) + " " + std::to_string(a2) +
                     " " + std::to_string(a3));
        // Tells the caller that the estimate was shown.
        return true;
    }
    void closeImageEstimate() override { journal->add("estimate.close"); }
    Ref<FormatJob> startFormat(const Ref<Frame>&, const std::vector<u32>& drives,
                               const std::vector<s32>& partitions) override {
        std::string line = "format";
        // Writes drive:partition pairs. -99 marks a drive for which the partition list is too
        // short, which keeps it apart from a -1 that was really passed.
        for (size_t i = 0; i < drives.size(); ++i)
            line += " " + std::to_string(drives[i]) + ":" + std::to_string(i < partitions.size() ? partitions[i] : -99);
        journal->add(line);
        // No format job exists here, so the caller gets null.
        return nullptr;
    }
};

}  // namespace wizardtest
