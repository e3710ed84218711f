/*
 * Lets the wizard controller run without windows, drives or a copy engine. A test sets public
 * fields on the fakes as the answers, the controller asks for them through the usual interfaces,
 * and its calls land in a Journal that the fakes are given at construction. The pages and the
 * panel do not exist until the controller asks FakeScreens for them, and the listener it passes
 * along is the way back into the controller. Dialogs return at once without an answer, so a test
 * gives the answer later by calling the controller or a stored callback. Lines are compared as
 * exact text, so changing the wording of one means changing the tests that expect it.
 */
#pragma once
// Recording stand-ins of the wizard's screens, dialogs, machine, drive registry, copy
// stages and copy task. Every call they receive goes into one shared journal as a short
// line, so a test reads the whole conversation of the controller in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/wizard/tests/StandInScreens.h"
#include "app/wizard/CopyStages.h"
#include "app/wizard/WizardApp.h"
#include "disk/Disk.h"
#include "engine/imaging/ImageFacts.h"
#include "runtime/blockdev/BlockDevBase.h"
#include "runtime/blockdev/MemoryBlockDev.h"
#include "ui/wizard/WizardPages.h"

namespace wizardtest {

// Shared by reference among the fakes, which is what gives calls to different objects one common
// order. It has no lock of its own.
struct Journal : public virtual Object {
    std::vector<std::string> lines;
    void add(std::string line) { lines.push_back(std::move(line)); }
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    size_t count(const std::string& line) const { return std::count(lines.begin(), lines.end(), line); }
    // Index of the first line equal to line, or npos.
    size_t indexOf(const std::string& line) const {
        // Returning npos keeps "not found" apart from index 0, which is a real position.
        auto it = std::find(lines.begin(), lines.end(), line);
        return it == lines.end() ? std::string::npos : static_cast<size_t>(it - lines.begin());
    }
    // Lines that begin with prefix, in order.
    std::vector<std::string> starting(const std::string& prefix) const {
        // rfind with position 0 can match only at the start of a line, so "page " finds "page 1"
        // but not "startpage 1".
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    void clear() { lines.clear(); }
};

// Fails the test unless want's lines appear in the journal in this order.
inline void expectInOrderLines(const Journal& j, const std::vector<std::string>& want) {
    // The first index that may still match. Each hit uses up its line, so a list that names
    // "checkVolumes" twice needs two separate records of it.
    size_t at = 0;
    for (const std::string& w : want) {
        auto it = std::find(j.lines.begin() + static_cast<std::ptrdiff_t>(at), j.lines.end(), w);
        if (it == j.lines.end()) {
            std::string all;
            for (const auto& l : j.lines) all += "\n  " + l;
            // Reports the first missing line with the whole journal and stops, since without a
            // match there is no position from which to look for the rest.
            ADD_FAILURE() << "missing (in order) \"" << w << "\" in:" << all;
            return;
        }
        // May equal the number of lines after a hit on the last one. The next search then starts
        // at the end and reports its line as missing.
        at = static_cast<size_t>(it - j.lines.begin()) + 1;
    }
}

// A null text becomes visible in the recorded line and does not crash the fake.
inline std::string txt(const Ref<String>& s) { return s ? std::string(sv(s)) : std::string("(null)"); }

// The page set: answers what the test sets, records what the controller does.
class FakePages : public BasicPages {
public:
    explicit FakePages(Ref<Journal> j) : journal(std::move(j)) {}
    Ref<Journal> journal;
    // Filled in by FakeScreens::createPages. Tests call it to act as the user pressing something
    // on a page.
    Ref<PageSetListener> listener;
    // The defaults describe a complete choice, disk 0 copied to disk 1, so a walk that changes
    // nothing can pass each step. An index of -1 stands for nothing chosen.
    s32 kindSource = CopyKind::Disk, kindTarget = CopyKind::Disk;
    s32 source = 0, sourcePartition = -1, target = 1, targetPartition = -1;
    // Not tied to target: a test that changes one of them has to change the other to keep the
    // answers consistent.
    std::vector<u32> drives{1};
    std::vector<s32> partitions;
    bool imageReady = true, targetNameReady = true, targetCheckPasses = true, imageOption = false;
    s32 targetCheckReason = 0x1003;
    Ref<ImageDescriptor> image;

    void showPage(s32 n) override {
        // The base class is called as well, so its own idea of the current page follows what is
        // recorded.
        BasicPages::showPage(n);
        journal->add("page " + std::to_string(n));
    }
    void setKinds(s32 s, s32 t, bool several) override {
        BasicPages::setKinds(s, t, several);
        // A bool goes through to_string as 0 or 1, so the last number of "pages.setKinds 1 1 1"
        // tells whether several targets are chosen.
        journal->add("pages.setKinds " + std::to_string(s) + " " + std::to_string(t) + " " + std::to_string(several));
    }
    // Writes to both pointers without a test, so the caller must pass two valid ones.
    void chosenKinds(s32* s, s32* t) override { *s = kindSource, *t = kindTarget; }
    s32 sourceIndex() override { return source; }
    // Records the request and leaves source as it was, so sourceIndex() goes on giving the test's
    // answer. The three other index setters do the same.
    void setSourceIndex(s32 i) override { journal->add("setSourceIndex " + std::to_string(i)); }
    s32 sourcePartitionIndex() override { return sourcePartition; }
    void setSourcePartitionIndex(s32 p) override { journal->add("setSourcePartitionIndex " + std::to_string(p)); }
    s32 targetIndex() override { return target; }
    void setTargetIndex(s32 i) override { journal->add("setTargetIndex " + std::to_string(i)); }
    s32 targetPartitionIndex() override { return targetPartition; }
    void setTargetPartitionIndex(s32 p) override { journal->add("setTargetPartitionIndex " + std::to_string(p)); }
    std::vector<u32> targetDrives() override { return drives; }
    std::vector<s32> targetPartitions() override { return partitions; }
    bool sourceImageReady() override { return imageReady; }
    Ref<ImageDescriptor> sourceImage() override { return image; }
    std::string sourceName = "img-src", targetName = "img-dst";
    Ref<String> sourceImageName() override { return str(sourceName); }
    Ref<String> targetImageName() override { return str(targetName); }
    bool targetImageReady() override { return targetNameReady; }
    bool targetImageOption() override { return imageOption; }
    // The reason is written in both cases, so a caller has to look at the result before using it.
    bool imageTargetCheck(const Ref<BlockDev>&, s32* reason) override {
        journal->add("imageTargetCheck");
        *reason = targetCheckReason;
        return targetCheckPasses;
    }
    void startImageEstimate(const Ref<BlockDev>& medium) override {
        // Tells whether a medium came with the call, without tying the line to a particular disk.
        journal->add(std::string("startImageEstimate ") + (medium ? "device" : "null"));
    }
    // Leaves the option values held by the base class alone; whoever wants defaults after a reset
    // has to set them.
    void reset() override { journal->add("pages.reset"); }
    void holdProgress() override { journal->add("holdProgress"); }
    void resumeProgress() override { journal->add("resumeProgress"); }
    void setTargetShowVolumes(bool on) override { journal->add("setTargetShowVolumes " + std::to_string(on)); }
    // A fixed true, as is targetShowPartitions below. When the controller carries one page's box
    // over to the other, the setter's line therefore ends in 1.
    bool sourceShowVolumes() override { return true; }
    void setSourceShowPartitions(bool on) override { journal->add("setSourceShowPartitions " + std::to_string(on)); }
    bool targetShowPartitions() override { return true; }

    // The copy screen as the copy poll left it.
    std::map<s32, Ref<String>> progressTexts;
    u32 progressPercent = 0;
    // Progress updates stay out of the journal; each cell keeps its latest value. Clearing a cell
    // removes the entry, so progressText then returns null and not an empty text.
    void setProgressText(s32 cell, Ref<String> text) override { progressTexts[cell] = std::move(text); }
    void clearProgressCell(s32 cell) override { progressTexts.erase(cell); }
    std::map<s32, u64> progressNumbers;
    void setProgressNumber(s32 cell, u64 value) override { progressNumbers[cell] = value; }
    void setProgressPercent(u32 p) override { progressPercent = p; }
    u32 percent() const { return progressPercent; }
    Ref<String> progressText(s32 cell) const {
        // Uses find because operator[] would create an entry for an unknown cell and is not
        // available on a const map.
        auto it = progressTexts.find(cell);
        return it == progressTexts.end() ? nullptr : it->second;
    }
};

class FakePanel : public BasicPanel {
public:
    explicit FakePanel(Ref<Journal> j) : journal(std::move(j)) {}
    Ref<Journal> journal;
    std::map<s32, std::string> header;
    // The latest status text. The journal line for setOptions carries no text, so a test that
    // wants the wording reads it here.
    std::string options;

    void setKinds(s32 s, s32 t) override { journal->add("panel.setKinds " + std::to_string(s) + " " + std::to_string(t)); }
    void clearKinds() override { journal->add("panel.clearKinds"); }
    void clearSource() override { journal->add("panel.clearSource"); }
    void clearTarget() override { journal->add("panel.clearTarget"); }
    void clearOptions() override { journal->add("panel.clearOptions"); }
    // The text is left out of the line, unlike in setTargetDisk, where the expected line has to
    // contain the name and size shown.
    void setSourceDisk(Ref<String>) override { journal->add("panel.setSourceDisk"); }
    void setSourcePartition(Ref<String>, Ref<String>) override { journal->add("panel.setSourcePartition"); }
    void setSourceImage(Ref<String>, Ref<String>, Ref<String> name) override {
        journal->add("panel.setSourceImage " + txt(name));
    }
    void setTargetDisk(Ref<String> t) override { journal->add("panel.setTargetDisk " + txt(t)); }
    void setTargetPartition(Ref<String>, Ref<String>) override { journal->add("panel.setTargetPartition"); }
    void setTargetImage(Ref<String>, Ref<String>, Ref<String> name) override {
        journal->add("panel.setTargetImage " + txt(name));
    }
    void setOptions(Ref<String> t) override {
        options = txt(t);
        journal->add("panel.setOptions");
    }
    void highlightStep(s32 s) override { journal->add("highlight " + std::to_string(s)); }
    // Header lines are kept by number and are not recorded, so they do not appear among the lines
    // a walk compares.
    void setHeaderLine(s32 i, Ref<String> t) override { header[i] = txt(t); }
};

class FakeScreens : public WizardScreens {
public:
    explicit FakeScreens(Ref<Journal> j) : journal(std::move(j)) {}
    Ref<Journal> journal;
    Ref<FakePages> pages;
    Ref<FakePanel> panel;
    // Kept so that a test can check that this same object is still the first child after the end.
    Ref<Comp> logo;
    // The program's own page set in place of the recording one.
    bool realPages = false;
    Ref<WizardPages> real;

    Ref<Comp> createLogo(const Ref<Frame>&) override {
        journal->add("createLogo");
        logo = Comp::create();
        return logo;
    }
    Ref<InfoPanelInt> createInfoPanel() override {
        journal->add("createInfoPanel");
        // Each call makes a new panel and replaces the stored one, so a test sees the latest.
        panel = makeRef<FakePanel>(journal);
        return panel;
    }
    Ref<WizardPagesInt> createPages(Ref<PageSetListener> listener) override {
        journal->add("createPages");
        if (realPages) {
            real = WizardPages::create(std::move(listener), false);
            return real;
        }
        pages = makeRef<FakePages>(journal);
        // The page set is built first and given its listener afterwards, before the controller
        // receives it.
        pages->listener = std::move(listener);
        return pages;
    }
    Ref<Comp> createFinalScreen() override {
        journal->add("createFinalScreen");
        // A new component for each call, so a controller that asked twice would show up both in
        // the journal and as a different object.
        return Comp::create();
    }
};

// None of these calls waits or answers. The frame and the flow listener are dropped, so a test
// replies through the controller itself, for example with answerPause or setResize.
class FakeDialogs : public WizardDialogs {
public:
    explicit FakeDialogs(Ref<Journal> j) : journal(std::move(j)) {}
    Ref<Journal> journal;
    Ref<ReadyCallback> readyCallback;
    CopyConfirmation confirmed;
    Ref<AreaInfoList> resizeAreas;
    u64 resizeSmallest = 0;
    // Runs inside the start-up notice (under the application lock).
    std::function<void(const Ref<Frame>&)> onStartupNotice;

    void setApplication(Ref<WizardActions>) override { journal->add("setApplication"); }
    void showStartupNotice(const Ref<Frame>& f) override {
        journal->add("startupNotice");
        if (onStartupNotice) onStartupNotice(f);
    }
    void showWindowServerNotice(const Ref<Frame>&) override { journal->add("windowServerNotice"); }
    void showStartWait(const Ref<Frame>&, Ref<ReadyCallback> cb, Ref<DriveReadiness>) override {
        journal->add("startWait");
        // Kept so that the test can decide when the wait ends; calling next() on it resumes the
        // controller.
        readyCallback = std::move(cb);
    }
    void confirmCopyStart(const Ref<Frame>&, Ref<CopyFlowListener>, const CopyConfirmation& c) override {
        journal->add("confirmCopyStart");
        // A copy of what the user would be asked to confirm, overwritten by a later confirmation.
        confirmed = c;
    }
    void askAbortCopy(const Ref<Frame>&, Ref<CopyFlowListener>, bool several) override {
        journal->add("askAbortCopy " + std::to_string(several));
    }
    void askAbortPostCopy(const Ref<Frame>&, Ref<CopyFlowListener>) override { journal->add("askAbortPostCopy"); }
    std::function<void()> onQuit;
    void askQuitProgram(const Ref<Frame>&) override {
        journal->add("askQuitProgram");
        // Runs after the line is recorded and before the call returns, so a test can react as if
        // the question were answered on the spot.
        if (onQuit) onQuit();
    }
    void askImageRestoreMode(const Ref<Frame>&, u32 text, u32 flag) override {
        journal->add("askImageRestoreMode " + std::to_string(text) + " " + std::to_string(flag));
    }
    void showResizeDialog(const Ref<Frame>&, Ref<AreaInfoList> areas, u64 smallest, u32 count) override {
        journal->add("resizeDialog " + std::to_string(count));
        // The same list object the controller built, which a test can hand back through setResize
        // as the user's answer.
        resizeAreas = std::move(areas);
        resizeSmallest = smallest;
    }
    void showInvalidSectorRange(const Ref<Frame>&) override { journal->add("invalidSectorRange"); }
    void showNoSourceDriveSelected(const Ref<Frame>&) override { journal->add("noSourceDrive"); }
    void showNoTargetDriveSelected(const Ref<Frame>&) override { journal->add("noTargetDrive"); }
    void showNoSourceItemSelected(const Ref<Frame>&) override { journal->add("noSourceItem"); }
    void showNoTargetItemSelected(const Ref<Frame>&) override { journal->add("noTargetItem"); }
    void showDiskTooLarge(const Ref<Frame>&) override { journal->add("diskTooLarge"); }
    void showSameDiskMessage(const Ref<Frame>&) override { journal->add("sameDisk"); }
    void showImageTargetError(const Ref<Frame>&, s32 reason) override {
        journal->add("imageTargetError " + std::to_string(reason));
    }
};

class FakePlatform : public WizardPlatform {
public:
    explicit FakePlatform(Ref<Journal> j) : journal(std::move(j)) {}
    Ref<Journal> journal;
    bool hosted = false, windowServer = false;
    std::string language = "en";
    // Pairs of plain pointers, compared by address and not owned. The disks must stay alive in
    // FakeDrives, and a pair registered before a disk is replaced no longer matches it.
    std::set<std::pair<const Disk*, const Disk*>> sameDisks;

    bool isHosted() override { return hosted; }
    bool isWindowServer() override { return windowServer; }
    u64 command(u32 code) override {
        journal->add("command " + std::to_string(code));
        // Each code gets the same answer, 0; tests look at which codes were sent.
        return 0;
    }
    Ref<String> languageCode() override { return str(language); }
    bool loadKeyboardMap(std::string_view name) override {
        journal->add("keyboard " + std::string(name));
        return true;
    }
    void startPowerOffThread() override { journal->add("powerOffThread"); }
    void stopHostDrives() override { journal->add("stopHostDrives"); }
    bool sameDisk(const Ref<Disk>& a, const Ref<Disk>& b) override {
        // Looks the pair up both ways round, so a test registers it once and the order of the
        // arguments does not matter.
        return sameDisks.count({a.get(), b.get()}) || sameDisks.count({b.get(), a.get()});
    }
};

class FakeDrives : public WizardDrives {
public:
    explicit FakeDrives(Ref<Journal> j) : journal(std::move(j)) {}
    Ref<Journal> journal;
    std::vector<Ref<Disk>> disks;
    // The test's switch for detection having finished. Neither startDetection nor requestRescan
    // changes it, so a test turns it on itself.
    bool ready = true;

    bool isReady() override {
        // Records the question together with the answer, which lets a walk tell a first refusal
        // from a later success.
        journal->add(std::string("drives.isReady ") + (ready ? "1" : "0"));
        return ready;
    }
    void startDetection() override { journal->add("startDetection"); }
    void requestRescan() override { journal->add("rescan"); }
    void reset() override { journal->add("drives.reset"); }
    u32 count() override { return static_cast<u32>(disks.size()); }
    Ref<Disk> get(s32 i) override {
        // An index of -1, meaning nothing chosen, and one past the end both give null.
        return i >= 0 && static_cast<size_t>(i) < disks.size() ? disks[static_cast<size_t>(i)] : nullptr;
    }
};

// Marks where the controller hands over to the copy stages. They do no work and do not call back,
// so a flow stops at the recorded line unless a test continues it.
class FakeStages : public CopyStages {
public:
    explicit FakeStages(Ref<Journal> j) : journal(std::move(j)) {}
    Ref<Journal> journal;
    std::function<void()> onCheckVolumes;
    void checkVolumes() override {
        journal->add("checkVolumes");
        // Runs inside checkVolumes, after its line is recorded, so a test can change the
        // controller's choice before the controller carries on.
        if (onCheckVolumes) onCheckVolumes();
    }
    void startVolumeLocking(bool s, bool t) override {
        journal->add("startVolumeLocking " + std::to_string(s) + " " + std::to_string(t));
    }
    void setupCopy() override { journal->add("setupCopy"); }
    void tick() override { journal->add("tick"); }
    void finishCopy() override { journal->add("finishCopy"); }
    void wipeTargets(bool w) override { journal->add("wipeTargets " + std::to_string(w)); }
    void afterCopy() override { journal->add("afterCopy"); }
    void removeMediaThenAfterCopy() override { journal->add("removeMedia"); }
    void mbrStep(bool r, bool m) override { journal->add("mbrStep " + std::to_string(r) + " " + std::to_string(m)); }
    void mbrCancelled() override { journal->add("mbrCancelled"); }
    void executeMbr(const MbrHelperOptions&, bool n) override { journal->add("executeMbr " + std::to_string(n)); }
    void showReport() override { journal->add("showReport"); }
    void showDetails(const Ref<Frame>&) override { journal->add("showDetails"); }
    void startFormat() override { journal->add("startFormat"); }
};

// A copy task whose state the test sets; records pause, resume and stop.
class FakeTask : public CopyTask {
public:
    explicit FakeTask(Ref<Journal> j) : journal(std::move(j)) {}
    Ref<Journal> journal;
    // What state() reports. pause, resume and stop are recorded but do not change it, so the
    // controller sees the state the test chose until the test sets another.
    u32 publicState = kTaskStateCopying;
    // Independent of publicState: a finished task needs this set even when its state is already
    // idle.
    bool done = false;

    void start() override {}
    void pause() override { journal->add("task.pause"); }
    void resume() override { journal->add("task.resume"); }
    void stop() override { journal->add("task.stop"); }
    void setThrottle(u32, u32) override {}
    u32 auxValue() override { return 0; }
    u64 sectorsToCopy() override { return 0; }
    u64 sectorsCopied() override { return 0; }
    u32 state() override { return publicState; }
    bool finished() override { return done; }
    u64 readErrors() override { return 0; }
    u64 targetWriteErrors(u32) override { return 0; }
    u64 writeErrors() override { return 0; }
    u64 targetVerifyErrors(u32) override { return 0; }
    u64 verifyErrors() override { return 0; }
    u64 targetVerifyReadErrors(u32) override { return 0; }
    u64 verifyReadErrors() override { return 0; }
    void notify() override {}
    bool verifyEnabled() override { return false; }
    void setVerifyEnabled(bool) override {}
    u32 blockBytes() override { return 0; }
    u32 blockSectors() override { return 0; }
    bool verifyCompleted() override { return false; }
    bool copyCompleted() override { return false; }
    u32 resultCode() override { return 0; }
    u64 totalSectors() override { return 0; }
    u64 totalSectorsDone() override { return 0; }
    u64 sectorsWritten(u32) override { return 0; }
    u64 targetPosition(u32) override { return 0; }
    bool targetFailed(u32) override { return false; }
    u32 getOption(u32) override { return 0; }
    void setOption(u32, u32, u32) override {}
    bool hasOption(u32) override { return false; }
};

// What an image medium answers, for descriptors of a chosen source image.
class FakeImageFacts : public ImageFacts {
public:
    // Whether getGeometry succeeds. While it is false the image counts as having no data for a
    // resize, whatever its size.
    bool valid = false;
    u64 contentSectors = 0;
    Ref<String> name() override { return str("img"); }
    u64 totalSize() override { return 0; }
    u32 kind() override { return 0; }
    u32 isCompressed() override { return 0; }
    void getDate(u32* six) override {
        // Accepts null; otherwise all six numbers are cleared, so the date has defined contents.
        if (six) std::memset(six, 0, 6 * sizeof(u32));
    }
    u64 sectors(u32) override { return contentSectors; }
    bool hasIncompleteStream() override { return false; }
    bool getGeometry(u64* a, u64* b, u64* c) override {
        // The outputs are written even when the result is false, and each pointer may be null. The
        // second and third get the largest u64.
        if (a) *a = contentSectors;
        if (b) *b = ~u64(0);
        if (c) *c = ~u64(0);
        return valid;
    }
    bool isType4() override { return false; }
    bool isDense() override { return true; }
};

// One partition of a test disk.
struct TestPartition {
    // 32 bits wide because they are copied as they are into the four-byte fields of a partition
    // entry.
    u32 start, size;
    u8 type;
};

// A disk in memory with an MBR holding the given primary partitions; sector 3 holds a
// non-zero byte when sector3Data is set.
inline Ref<Disk> makeDisk(u64 sectors, const std::vector<TestPartition>& parts, bool sector3Data = false,
                          const char* name = "disk") {
    const Ref<MemoryBlockDev> dev = MemoryBlockDev::create(sectors);
    std::vector<u8> mbr(512, 0);
    // An MBR has room for four primary entries; further partitions in the list are left out.
    for (size_t i = 0; i < parts.size() && i < 4; ++i) {
        // Entries are 16 bytes each from 0x1BE on. The second is at 0x1CE, and the fourth ends at
        // 0x1FE, right where the signature begins.
        u8* e = &mbr[0x1BE + 16 * i];
        e[4] = parts[i].type;
        // The first sector is at offset 8 of the entry and the sector count at offset 12. The
        // bytes are copied in host order, which matches the little-endian format on a
        // little-endian machine.
        std::memcpy(e + 8, &parts[i].start, 4);
        std::memcpy(e + 12, &parts[i].size, 4);
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    // write returns the number of sectors written, so anything but 1 means that the disk was not
    // prepared.
    EXPECT_EQ(dev->write(0, 1, mbr.data()), 1u);
    if (sector3Data) {
        std::vector<u8> s(512, 0);
        // Any non-zero byte would do: the option rule tells an all-zero sector 3 from one that
        // holds data.
        s[100] = 0x42;
        EXPECT_EQ(dev->write(3, 1, s.data()), 1u);
    }
    return Disk::create(dev, str(name));
}

// An empty drive of 2^32 sectors (one more than the wizard takes), read as zeros.
class HugeDevice : public BlockDevBase {
public:
    // 4294967296 does not fit in 32 bits, so a size cut down to u32 would become 0 and pass as
    // small.
    static constexpr u64 kSectors = 0x100000000ull;
    u32 sectorSize() override { return 512; }
    u64 sectorCount() override { return kSectors; }
    u32 read(u64, u32 count, void* dst) override {
        // The cast comes before the multiplication: 8388608 sectors of 512 bytes are exactly 2^32
        // bytes, which would wrap to 0 in 32 bits and leave the buffer unfilled.
        std::memset(dst, 0, size_t(count) * 512);
        return count;
    }
    // Accepts no data and says so by returning 0 sectors written.
    u32 write(u64, u32, const void*) override { return 0; }
};

}  // namespace wizardtest
