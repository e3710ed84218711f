// The copy stages against recording engine factories, a scripted copy task on the
// virtual clock and recording dialogs: the setup's arguments, the poll, the end of a
// copy and the MBR step.
#include <gtest/gtest.h>

#include "app/TextFmt.h"
#include "app/wizard/tests/CopyRunFixture.h"
#include "engine/copy/MultiSievraTaskImpl.h"
#include "engine/mbr/MbrHelper.h"
#include "engine/tests/TaskWait.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/core/Clock.h"
#include "runtime/gui/App.h"
#include "runtime/gui/UiDriver.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/GateBlockDev.h"
#include "runtime/testkit/TempDir.h"

using namespace wizardtest;

namespace {

// One row of the setup table. The setup runs after begin(), when the controller and its pages
// exist; engineLine is the whole journal line expected, and its first word names the factory that
// must have been called.
struct SetupCase {
    const char* name;
    std::function<void(CopyRunTest&)> setup;
    std::string engineLine;
};

TEST_F(CopyRunTest, SetupHandsTheEngineTheChosenMediaAndOptions) {
    // The recorded sizes identify the drives of begin(): 200000 sectors is the source, 400000,
    // 300000 and 250000 are targets 1 to 3. A size of 100000 is the source's first partition.
    const std::vector<SetupCase> cases = {
        {"native disk copy, used blocks off and copy-all on: every sector",
         [](CopyRunTest& t) {
             t.choose(CopyKind::Disk, CopyKind::Disk, {1});
             t.option(WizardOption::CopyAll, 1);
             t.option(WizardOption::Verify, 1);
         },
         "copy dev(200000)@whole -> [dev(400000)@whole named] buffer=0x80000 retry=0 verify=1 overlap=1 areas=no "
         "copyAll=1 wholeDisk=1 limit=0"},
        {"native disk copy with used blocks: only what the file systems use",
         [](CopyRunTest& t) {
             // CopyAll stays on here, yet the engine gets copyAll=0: the used-blocks option
             // overrides it, while wholeDisk=1 remains. Rescue mode arrives as retry=1.
             t.choose(CopyKind::Disk, CopyKind::Disk, {1, 2});
             t.option(WizardOption::CopyAll, 1);
             t.option(WizardOption::UsedBlocks, 1);
             t.option(WizardOption::RescueMode, 1);
         },
         "copy dev(200000)@whole -> [dev(400000)@whole named, dev(300000)@whole named] buffer=0x80000 retry=1 "
         "verify=0 overlap=1 areas=no copyAll=0 wholeDisk=1 limit=0"},
        {"partition copy into a target window: windows over each target's partition, or its drive",
         [](CopyRunTest& t) {
             // Target 1 gives its partition 0 and target 2, with partition -1, its whole drive.
             // Both happen to have 300000 sectors, so the two windows read alike in the expected
             // line.
             t.choose(CopyKind::Partition, CopyKind::Partition, {1, 2}, {0, -1}, 0);
             t.app->choice().targetWindowOn = true;
             t.app->choice().targetWindowFirst = 10, t.app->choice().targetWindowLast = 1009;
             t.option(WizardOption::CopyAll, 1);
         },
         "copy dev(200000)@2048 -> [window(10-1009 of 300000)@0, window(10-1009 of 300000)@0] buffer=0x80000 "
         "retry=0 verify=0 overlap=1 areas=no copyAll=1 wholeDisk=1 limit=0"},
        {"source window over the chosen partition",
         [](CopyRunTest& t) {
             // The window counts from the start of the partition, not of the disk: 0-99 lies
             // within the partition's 100000 sectors, and the medium then starts at 0 instead of
             // 2048.
             t.choose(CopyKind::Partition, CopyKind::Partition, {1}, {0}, 0);
             t.app->choice().sourceWindowOn = true;
             t.app->choice().sourceWindowFirst = 0, t.app->choice().sourceWindowLast = 99;
             t.option(WizardOption::CopyAll, 1);
         },
         "copy window(0-99 of 100000)@0 -> [dev(400000)@2048 named] buffer=0x80000 retry=0 verify=0 overlap=1 "
         "areas=no copyAll=1 wholeDisk=1 limit=0"},
        {"option 28 off with 29 = 50: no write-error limit",
         [](CopyRunTest& t) {
             // The number alone must not reach the engine: limit=0 is expected although 50 is set.
             // CopyAll is off as well, which gives copyAll=0 and wholeDisk=0.
             t.choose(CopyKind::Disk, CopyKind::Disk, {1});
             t.option(WizardOption::WriteErrorLimit, 50);
         },
         "copy dev(200000)@whole -> [dev(400000)@whole named] buffer=0x80000 retry=0 verify=0 overlap=1 areas=no "
         "copyAll=0 wholeDisk=0 limit=0"},
        {"option 28 on with 29 = 50: limit 50",
         [](CopyRunTest& t) {
             t.choose(CopyKind::Disk, CopyKind::Disk, {1});
             t.option(WizardOption::CopyAll, 1);
             t.option(WizardOption::WriteErrorLimitOn, 1);
             t.option(WizardOption::WriteErrorLimit, 50);
         },
         "copy dev(200000)@whole -> [dev(400000)@whole named] buffer=0x80000 retry=0 verify=0 overlap=1 areas=no "
         "copyAll=1 wholeDisk=1 limit=50"},
        {"native backup of a partition to an image partition",
         [](CopyRunTest& t) {
             // An image target is passed as the drive with the start of the partition that is to
             // hold the image, here sector 2048 of drive 1.
             t.choose(CopyKind::Partition, CopyKind::Image, {1}, {0}, 0);
             t.option(WizardOption::FastMode, 1);
             t.option(WizardOption::Verify, 1);
         },
         "backup dev(200000)@2048 -> [dev(400000)@2048] name=img-dst verify=1 retry=0 wholeDisk=0 raw=0 "
         "usedOnly=0 overlap=1 buffer=0x80000"},
        {"hosted backup to three targets: their host numbers in order, 0x80000",
         [](CopyRunTest& t) {
             // Set after begin(), so the controller was started as native and only the setup of
             // the copy sees a host. The three numbers in the line are -1 printed as u32.
             t.platform->hosted = true;
             t.choose(CopyKind::Disk, CopyKind::Image, {1, 2, 3}, {0, 0, 0});
         },
         "backupHosted dev(200000)@whole -> [4294967295,4294967295,4294967295] name=img-dst verify=0 retry=0 wholeDisk=0 raw=0 "
         "usedOnly=0 overlap=0 buffer=0x80000"},
        {"hosted restore to one target: 0x200000",
         [](CopyRunTest& t) {
             // The hosted restore names the source by its host number and takes a buffer four
             // times that of the native one, 0x200000 against 0x80000.
             t.platform->hosted = true;
             t.choose(CopyKind::Image, CopyKind::Disk, {1}, {}, 0);
         },
         "restoreHosted 4294967295 -> [dev(400000)@whole named] name=img-src verify=0 overlap=0 resize=0 "
         "buffer=0x200000"},
        {"native restore with resize",
         [](CopyRunTest& t) {
             // Resizing comes from the choice record rather than from a page option, and must
             // arrive as resize=1.
             t.choose(CopyKind::Image, CopyKind::Disk, {2}, {}, 0);
             t.app->choice().resize = true;
         },
         "restore dev(200000)@2048 -> [dev(300000)@whole named] name=img-src verify=0 overlap=0 resize=1 "
         "buffer=0x80000"},
    };
    for (const SetupCase& k : cases) {
        SCOPED_TRACE(k.name);
        platform->hosted = false;
        // Builds a new controller over the default drives and clears the journal, so the lines
        // looked at below come from this case alone.
        begin();
        k.setup(*this);
        startCopy();
        // Cuts the expected line at its first blank to get the factory's word. Exactly one such
        // line may exist, so a setup that called the factory twice fails too.
        const std::vector<std::string> lines = journal->starting(k.engineLine.substr(0, k.engineLine.find(' ')));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], k.engineLine);
        EXPECT_TRUE(journal->has("task.start"));
        EXPECT_TRUE(app->timer()->isRunning());
        // Ends this case's controller and toolkit driver while its recorders still exist. SetUp()
        // then starts a new driver, which the next case needs and which the framework's own
        // TearDown() stops after the last one.
        TearDown();
        SetUp();
        // The journal comes first because the other recorders receive it when they are made; one
        // left over would go on writing to the old journal.
        journal = makeRef<Journal>();
        screens = makeRef<ManualTimerScreens>(journal);
        dialogs = makeRef<FakeDialogs>(journal);
        platform = makeRef<FakePlatform>(journal);
        drives = makeRef<FakeDrives>(journal);
        engine = makeRef<RecordingEngine>(journal);
        runDialogs = makeRef<RecordingRunDialogs>(journal);
    }
}

TEST_F(CopyRunTest, VerifyConflictSwitchesVerificationOffAndTheSecondCallStarts) {
    begin();
    choose(CopyKind::Disk, CopyKind::Disk, {1});
    option(WizardOption::Verify, 1);
    run->checkVolumes();
    // Set between the two calls that startCopy() otherwise makes in one go, so that setupCopy()
    // finds the conflict.
    app->run().verifyConflict = true;
    run->setupCopy();
    EXPECT_TRUE(journal->has("setupNotice 1"));
    // The blank after the word keeps copyError lines out of the search. No task may have been made
    // at this point.
    EXPECT_TRUE(journal->starting("copy ").empty());
    EXPECT_EQ(pages().isOptionSet(WizardOption::Verify), 0u);
    // The same call again, now with verification switched off by the first one, goes through to
    // the engine.
    run->setupCopy();
    ASSERT_EQ(journal->starting("copy ").size(), 1u);
    EXPECT_NE(journal->starting("copy ")[0].find("verify=0"), std::string::npos);
}

// The poll on the virtual clock: one tick per simulated second.
class CopyPollTest : public CopyRunTest {
protected:
    void startOnClock(std::vector<u32> targets = {1}) {
        // The virtual clock must be in place before the controller is made and the copy started,
        // so that all times of the run come from it.
        Clock::useVirtual(1000000);
        begin();
        choose(CopyKind::Disk, CopyKind::Disk, targets);
        option(WizardOption::CopyAll, 1);
        startCopy();
        // The task exists only once setupCopy() has asked the engine for it.
        task = engine->task;
        ASSERT_TRUE(task);
    }
    // Moves the clock before each tick, so the first poll sees one second gone. The timer of
    // ManualTimerScreens is too slow to add polls of its own.
    void seconds(u32 n) {
        for (u32 i = 0; i < n; ++i) {
            Clock::advance(1000);
            app->tick();
        }
    }
    Ref<ScriptedTask> task;
};

TEST_F(CopyPollTest, RunTimeStartsWhenThePreparationEndsAndPausesAreLeftOut) {
    startOnClock();
    // While the engine prepares, polls go by without a run start: after 30 of them it is still 0.
    // The first poll that finds the copying state sets it, at second 31.
    task->publicState = kTaskStatePreparing;
    task->toCopy = 200000;
    seconds(30);
    EXPECT_EQ(app->run().runStart, 0u);
    task->publicState = kTaskStateCopying;
    seconds(1);
    EXPECT_EQ(app->run().runStart, 31u);
    // 20 s of copying at 5000 sectors a second: 100000 sectors done, half of the whole.
    for (u32 i = 0; i < 20; ++i) {
        // Twenty polls of 5000 sectors make 100000 of 200000, hence the 50 percent below.
        task->copied += 5000;
        seconds(1);
    }
    EXPECT_EQ(pages().percent(), 50u);
    // Worked from left to right in whole numbers the expression gives 105000, 52500, 2625, 52500
    // and at last 2500. That is the rate in KiB: 5000 sectors of 512 bytes are 2500 KiB a second.
    EXPECT_EQ(txt(pages().progressText(6)), txt(TextFmt::speed(5000 * 21 / 2 / 20 * 20 / 21)));
    // 60 s paused: not part of the elapsed time.
    app->pauseRequest();
    // Advances the clock without polling, as the pause has stopped the copy's progress.
    Clock::advance(60000);
    app->resume();
    task->copied = 200000;
    task->completed = true;
    task->done = true;
    seconds(1);
    ASSERT_TRUE(run->outcome());
    // 30 s of preparation, 1 s to the run start, 20 s of copying and 1 s after the pause make 52;
    // with the pause it would be 112.
    EXPECT_EQ(run->outcome()->elapsedSeconds, 52u);
    EXPECT_FALSE(app->timer()->isRunning());
    expectInOrderLines(*journal, {"askMbrUpdate"});
}

TEST_F(CopyPollTest, ImageBackupOffersItsEstimateOncePerCopy) {
    Clock::useVirtual(1000000);
    begin();
    choose(CopyKind::Disk, CopyKind::Image, {1}, {0});
    option(WizardOption::Verify, 1);
    startCopy();
    task = engine->task;
    ASSERT_TRUE(task);
    task->publicState = kTaskStateCopying;
    task->toCopy = 1000000;
    task->verifying = true;
    // The first poll in the copying state starts the run time, so the ten seconds of the rate are
    // counted from here.
    seconds(1);
    task->copied = 10000;
    // Nine seconds after the run start: one short of what the estimate waits for.
    seconds(9);
    EXPECT_TRUE(journal->starting("estimate ").empty()) << "the rate needs 10 s of copying";
    seconds(1);
    // 10000 sectors in 10 s: the copy pass takes 1000 s, verification as long again;
    // fast mode would halve both.
    const std::vector<std::string> once{"estimate 2000 1000 1000 500"};
    EXPECT_EQ(journal->starting("estimate "), once);
    // A much higher rate would give another estimate, so a second offer would show up as a second
    // line.
    task->copied = 500000;
    seconds(30);
    EXPECT_EQ(journal->starting("estimate "), once);
    app->pauseRequest();
    EXPECT_TRUE(journal->has("estimate.close"));
    app->resume();
    task->done = task->completed = true;
    // Drops the close that the pause has recorded; the one looked for below must come from the end
    // of the copy.
    journal->clear();
    seconds(1);
    ASSERT_TRUE(run->outcome());
    EXPECT_TRUE(journal->has("estimate.close"));

    // The next copy offers its own estimate.
    journal->clear();
    startCopy();
    // The engine has made a new task for the second copy; the old pointer would script the
    // finished one.
    task = engine->task;
    task->publicState = kTaskStateCopying;
    task->toCopy = 1000000;
    option(WizardOption::FastMode, 1);
    seconds(1);
    task->copied = 20000;
    seconds(10);
    // 20000 sectors in 10 s are 2000 a second, so 1000000 take 500 s. Fast mode is on and the new
    // task does not verify, so there is nothing left to save and all four figures are equal.
    EXPECT_EQ(journal->starting("estimate "), std::vector<std::string>{"estimate 500 500 500 500"});
}

TEST_F(CopyRunTest, RemoveMediaClearsTheMarkerOfEveryDiskTarget) {
    // True while sector 3 holds at least one byte other than zero, which is how the marker is
    // recognised here.
    const auto sector3 = [](const Ref<Disk>& d) {
        std::vector<u8> s(512);
        EXPECT_EQ(d->read(3, 1, s.data()), 1u);
        return std::count(s.begin(), s.end(), 0) != 512;
    };
    // Both rows use the same drives and partitions, so the target kind alone decides whether the
    // marker goes.
    const struct {
        u32 targetKind;
        bool cleared;
    } cases[] = {{CopyKind::Disk, true}, {CopyKind::Partition, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.targetKind);
        // The true argument gives each disk a non-zero sector 3 to start with, the source
        // included; begin() passes false for its default drives.
        begin({makeDisk(kSourceSectors, {{kPart0Start, kPart0Size, 0x07}}, true, "src"),
               makeDisk(400000, {{kPart0Start, 300000, 0x07}}, true, "t1"),
               makeDisk(300000, {{kPart0Start, 200000, 0x07}}, true, "t2")});
        choose(CopyKind::Disk, k.targetKind, {1, 2}, {0, 0});
        startCopy();
        // Called directly, in place of the user's answer to the remove-media question.
        run->removeMediaThenAfterCopy();
        EXPECT_EQ(sector3(drives->disks[1]), !k.cleared);
        EXPECT_EQ(sector3(drives->disks[2]), !k.cleared);
        EXPECT_TRUE(sector3(drives->disks[0])) << "the source is only read";
        EXPECT_TRUE(journal->has("askMbrUpdate"));
        // The next pass overwrites app through begin(), so this controller has to be shut down
        // first, under the application lock as in TearDown().
        AppLock lock;
        app->shutdown();
    }
}

TEST_F(CopyRunTest, FormatStartsOnTheTargetsTheImagePageLeft) {
    begin();
    // Goes through the WizardActions interface first, because that is the type the dialogs are
    // given.
    const Ref<FormatTargetStore> store = refCast<FormatTargetStore>(Ref<WizardActions>(app));
    ASSERT_TRUE(store) << "the image page finds the store through the dialogs' application";
    // These names hide the fixture's drives member. The two arrays run in parallel: drive 1 with
    // partition 0, drive 2 with -1 for no partition.
    u32* drives = new u32[2]{1, 2};
    s32* partitions = new s32[2]{0, -1};
    store->setFormatTargets(drives, partitions, 2);
    app->startFormat();
    EXPECT_TRUE(journal->has("format 1:0 2:-1"));
}

TEST_F(CopyPollTest, RecoverableCodeStopsThePollAndResumeRestartsIt) {
    startOnClock();
    // The poll reports this code with both kinds, each 1 for a disk, and stops the timer without
    // ending the copy.
    task->result = 0x1000;
    seconds(1);
    EXPECT_TRUE(journal->has("copyError 0x1000 1 1"));
    EXPECT_FALSE(app->timer()->isRunning());
    // Cleared before the copy goes on, or the next poll would find the same code again.
    task->result = 0;
    app->resume();
    EXPECT_TRUE(app->timer()->isRunning());
    EXPECT_TRUE(journal->has("task.resume"));
}

TEST_F(CopyPollTest, FatalCodeEndsTheCopyEvenThoughTheTaskNeverFinishes) {
    startOnClock({1, 2});
    // Unlike 0x1000 in the test before, this code ends the copy: the outcome is there after one
    // poll although done is still false.
    task->result = 0x80001004;
    task->written = {7, 9};
    seconds(1);
    EXPECT_FALSE(app->timer()->isRunning());
    ASSERT_TRUE(run->outcome());
    EXPECT_EQ(run->outcome()->targets.size(), 2u);
    // The outcome adds up the targets: 7 and 9 sectors make 16.
    EXPECT_EQ(run->outcome()->sectorsWritten, 16u);
    EXPECT_TRUE(journal->has("copyError 0x80001004 1 1"));
    // The error's answer: the copy never completed, so the wipe question.
    app->finishCopy();
    EXPECT_TRUE(journal->has("askWipe"));
}

TEST_F(CopyPollTest, TheEndedCopyShowsWhatReachedTheTargetsNotThePostWorkSteps) {
    startOnClock({1, 2});
    task->publicState = kTaskStateCopying;
    task->toCopy = 6000;
    task->copied = 3000;
    seconds(1);
    EXPECT_EQ(pages().progressNumbers[0], 3000u);
    // The post-copy work counts its own steps in the same counter.
    task->publicState = kTaskStatePostWork;
    task->toCopy = 40;
    task->copied = 37;
    // The count shown at the end is 6000, which is neither the post-work step 37 nor the sum of
    // 11000 over both targets.
    task->written = {6000, 5000};
    task->reads = 2;
    task->completed = true;
    task->done = true;
    seconds(1);
    ASSERT_TRUE(run->outcome());
    EXPECT_EQ(pages().progressNumbers[0], 6000u);
    EXPECT_EQ(pages().progressNumbers[2], 2u);
}

TEST_F(CopyPollTest, AnEndedBackupKeepsTheSectorsItRead) {
    Clock::useVirtual(1000000);
    begin();
    choose(CopyKind::Disk, CopyKind::Image, {1}, {0});
    startCopy();
    task = engine->task;
    ASSERT_TRUE(task);
    task->publicState = kTaskStateCopying;
    task->toCopy = task->copied = 6000;
    // For a backup the written figure is smaller than what was read, so showing it at the end
    // would make the count fall from 6000 to 1500.
    task->written = {1500};  // the image's bytes, compressed
    task->completed = task->done = true;
    seconds(1);
    ASSERT_TRUE(run->outcome());
    EXPECT_EQ(pages().progressNumbers[0], 6000u);
}

TEST_F(CopyPollTest, AbortEndsTheCopyAtTheNextPoll) {
    startOnClock();
    // The abort is an answer to the pause question, so the pause comes first, as it does for the
    // user.
    app->pauseRequest();
    app->abort();
    EXPECT_TRUE(journal->has("task.stop"));
    seconds(1);
    EXPECT_TRUE(app->timer()->isRunning()) << "ended while the engine still runs";
    EXPECT_FALSE(run->outcome());
    // The engine has now come to rest; only the poll after this one may end the copy and ask about
    // the wipe.
    task->settle();
    seconds(1);
    EXPECT_FALSE(app->timer()->isRunning());
    ASSERT_TRUE(run->outcome());
    EXPECT_TRUE(journal->has("askWipe"));
}

TEST_F(CopyPollTest, RemainingTimeWithoutVerification) {
    startOnClock();
    task->toCopy = 100000;
    // This poll starts the run time. It counts for the elapsed time but not for the rate: 11 s
    // have passed at the end, 10 of them copying.
    seconds(1);
    for (u32 i = 0; i < 10; ++i) {
        task->copied += 2000;
        seconds(1);
    }
    // 20000 of 100000 in 10 s: 40 s to go.
    EXPECT_EQ(txt(pages().progressText(5)), txt(TextFmt::duration(u64(40))));
    EXPECT_EQ(txt(pages().progressText(4)), txt(TextFmt::duration(u64(11))));
}

TEST_F(CopyPollTest, SkipWhileHostedAfterAWipeGoesStraightToTheReport) {
    // Set before the controller is made, so it is hosted from its start on.
    platform->hosted = true;
    startOnClock();
    // The task is done but not completed, the state in which the targets may be wiped.
    task->done = true;
    seconds(1);
    journal->clear();
    app->wipeTargets(true);
    // The wipe is remembered in the run's state, and the report follows without the MBR result in
    // between.
    EXPECT_TRUE(app->run().targetsWiped);
    EXPECT_TRUE(journal->has("report record"));
    EXPECT_FALSE(journal->has("mbrResult"));
}

// One pair of source and target kinds with the options the MBR step must offer for it, written as
// strings of eight digits by flags().
struct MbrCase {
    const char* name;
    u32 sk, tk;
    std::vector<u32> targets;
    std::vector<s32> partitions;
    // Expected flags of the record and of the defaults: adjustPartitionType,
    // resizePartition, adjustMBRCHS, changeMBRWinIDAndBCD, adjustBSOffset, adjustBSCHS,
    // patchLBA, changeTargetVolumeID.
    std::string record, defaults;
    u64 recommendedSize;
};

// The order of the list must match the one given at MbrCase. 00010011, for example, has the
// fourth, seventh and eighth flag set: changeMBRWinIDAndBCD, patchLBA and changeTargetVolumeID.
std::string flags(const MbrHelperOptions& o) {
    std::string s;
    for (bool b : {o.adjustPartitionType, o.resizePartition, o.adjustMBRCHS, o.changeMBRWinIDAndBCD,
                   o.adjustBSOffset, o.adjustBSCHS, o.patchLBA, o.changeTargetVolumeID})
        s += b ? '1' : '0';
    return s;
}

TEST_F(CopyRunTest, MbrRecordsPerPairOfKinds) {
    // In these rows the record leaves out the CHS flags that the defaults set, and it sets the
    // last digit, changeTargetVolumeID, only where source and target are of the same kind. Disk
    // targets have no recommended size, so 0 is expected.
    const std::vector<MbrCase> cases = {
        {"disk to disk", CopyKind::Disk, CopyKind::Disk, {1}, {}, "00010011", "00110111", 0},
        // The helper recommends filling each target partition with a type of its own
        // choice (these volumes hold no file system): the type is fixed, the size is
        // not (no target partition is larger than its recommendation).
        {"partition to partition", CopyKind::Partition, CopyKind::Partition, {1}, {0}, "10001011", "10001111",
         300000},
        {"disk to partition", CopyKind::Disk, CopyKind::Partition, {1}, {0}, "10001010", "10001111", 300000},
        {"partition to disk", CopyKind::Partition, CopyKind::Disk, {1}, {}, "00010010", "00110111", 0},
        // Several targets on different drives: each recommendation reads that target's
        // own drive and start; the record keeps the last one (drive 3's 100000 sectors).
        {"several partition targets", CopyKind::Partition, CopyKind::Partition, {2, 3}, {0, 0}, "10001011",
         "10001111", 100000},
    };
    for (const MbrCase& k : cases) {
        SCOPED_TRACE(k.name);
        begin();
        choose(k.sk, k.tk, k.targets, k.partitions, k.sk == CopyKind::Partition ? 0 : -1);
        run->checkVolumes();
        // No copy is set up in this test, so the list of target disks that the MBR step works on
        // is filled by hand, in the order of the targets.
        app->choice().targetDisks.clear();
        for (u32 d : k.targets) app->choice().targetDisks.push_back(drives->get(static_cast<s32>(d)));
        run->mbrStep(true, false);
        ASSERT_TRUE(journal->has("mbrOptions"));
        EXPECT_EQ(flags(runDialogs->mbrInitial), k.record)
            << std::hex << runDialogs->recommendedType << " " << std::dec << runDialogs->recommendedSize;
        EXPECT_EQ(flags(runDialogs->mbrDefaults), k.defaults);
        EXPECT_EQ(runDialogs->recommendedSize, k.recommendedSize);
        // Index 0 selects the first entry of the heads and sectors arrays, which the two checks
        // below read.
        EXPECT_EQ(runDialogs->mbrInitial.chsIndex, 0u);
        // No identify block on these drives: the default geometry.
        EXPECT_EQ(runDialogs->mbrInitial.heads[0], 255);
        EXPECT_EQ(runDialogs->mbrInitial.sectors[0], 63);
        {
            AppLock lock;
            app->shutdown();
        }
        // Leaves nothing for TearDown() to shut down a second time after the last case.
        app = nullptr;
        journal->clear();
    }
}

TEST_F(CopyRunTest, MbrResultShowsTheFirstTargetsSignature) {
    begin();
    choose(CopyKind::Disk, CopyKind::Disk, {1});
    run->checkVolumes();
    app->choice().targetDisks = {drives->get(1)};
    const u8 sig[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    u8 sector[512];
    // Reads the sector, changes four bytes and writes it back, so that the partition table in the
    // same sector stays. 0x1B8 is the place of the disk signature in an MBR.
    ASSERT_EQ(drives->get(1)->read(0, 1, sector), 1u);
    std::memcpy(sector + 0x1B8, sig, 4);
    ASSERT_EQ(drives->get(1)->write(0, 1, sector), 1u);
    MbrHelperOptions none;
    run->executeMbr(none, true);
    EXPECT_TRUE(journal->has("dialogExecuteMbrHelper winAlert = true") || journal->has("mbrResult"));
    // The bytes arrive in the order in which they stand on the disk, not turned round as a
    // little-endian number.
    EXPECT_EQ(runDialogs->signature, (std::array<u8, 4>{0xDE, 0xAD, 0xBE, 0xEF}));
}

// ---- the real engine on image files ----

constexpr u64 kImageSectors = 131072;  // 64 MiB
// The FAT partition ends at sector 102048, within the 131072 sectors of the image.
constexpr u64 kFatStart = 2048, kFatSectors = 100000;

// Runs the copy stages with the engine's own factories on image files in a temporary directory,
// and has outside tools judge the result. Screens and dialogs are still the recording ones, so the
// journal tells which questions were asked.
class CopyRunEngineTest : public CopyRunTest {
public:
    testkit::TempDir dir;

    // Makes a sparse image of 64 MiB. With an empty table text it stays blank, which is what an
    // empty target disk looks like.
    std::string image(const std::string& name, const std::string& table) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(testkit::makeSparseFile(path, kImageSectors * 512));
        if (!table.empty()) {
            EXPECT_TRUE(testkit::sfdiskApply(path, table));
        }
        return path;
    }
    std::string fatSource() {
        const std::string path = image("src.img", "label: dos\nstart=2048, size=100000, type=6\n");
        testkit::FatOptions o;
        o.fatBits = 16;
        o.offset = kFatStart * 512;
        o.size = kFatSectors * 512;
        EXPECT_TRUE(testkit::makeFat(path, o));
        const std::string content = dir.file("note.txt");
        std::string text;
        for (int i = 0; i < 4000; ++i) text += "copied line " + std::to_string(i) + "\n";
        FILE* f = std::fopen(content.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
        EXPECT_TRUE(testkit::fatCopyIn(path, kFatStart * 512, content, "::/NOTE.TXT"));
        return path;
    }
    static Ref<Disk> disk(const std::string& path, const char* name) {
        return Disk::create(FileBlockDev::open(path), str(name));
    }
    // The engine's threads wait on the real clock.
    void SetUp() override {
        CopyRunTest::SetUp();
        // Comes after the base class's SetUp(), so this choice of clock is the one that stands.
        Clock::useReal();
    }
    // A real disk copy from drive 0 to drive 1, of every sector or of the used blocks.
    void startDiskCopy(const std::string& src, const std::string& dst, bool usedBlocks) {
        begin({disk(src, "src"), disk(dst, "dst")}, CopyEngine::real());
        choose(CopyKind::Disk, CopyKind::Disk, {1});
        // Stays on for both kinds of copy; the used-blocks option below decides which sectors are
        // taken.
        option(WizardOption::CopyAll, 1);
        option(WizardOption::UsedBlocks, usedBlocks ? 1 : 0);
        startCopy();
    }
    void runToEnd() {
        pollToEnd();
        // A failed assertion inside pollToEnd() leaves only that function, so the outcome is
        // checked again before it is used.
        ASSERT_TRUE(run->outcome());
        // Turns each recorded error dialog into a failure that shows its code.
        for (const std::string& l : journal->starting("copyError")) ADD_FAILURE() << l;
        EXPECT_TRUE(run->outcome()->copyCompleted);
        EXPECT_EQ(run->outcome()->readErrors, 0u);
        EXPECT_EQ(run->outcome()->writeErrors, 0u);
    }
    static bool sameFiles(const std::string& a, const std::string& b) {
        // cmp succeeds only if both files have the same length and the same bytes.
        return testkit::runCommand({"cmp", a, b}).ok();
    }
};

TEST_F(CopyRunEngineTest, DiskCopyOfEverySectorIsByteForByte) {
    const std::string src = fatSource(), dst = image("dst.img", "");
    startDiskCopy(src, dst, false);
    EXPECT_FALSE(run->usedBlocks());
    runToEnd();
    EXPECT_TRUE(sameFiles(src, dst));
}

TEST_F(CopyRunEngineTest, UsedBlocksDiskCopyGivesACleanVolumeAndTheSameTable) {
    const std::string src = fatSource(), dst = image("dst.img", "");
    startDiskCopy(src, dst, true);
    EXPECT_TRUE(run->usedBlocks());
    runToEnd();
    // tableOf() gives an empty text for a disk without a table, and two empty texts would compare
    // equal; this makes sure that there is a table to compare.
    EXPECT_NE(tableOf(src).find("start="), std::string::npos);
    EXPECT_EQ(tableOf(dst), tableOf(src));
    // A used-blocks copy need not match the source byte for byte, so the volume is checked for
    // consistency and its file is read instead.
    const testkit::CommandResult fsck = testkit::checkFat(dst, kFatStart * 512, kFatSectors * 512);
    EXPECT_TRUE(fsck.ok()) << fsck.describe();
    const testkit::CommandResult note = testkit::fatRead(dst, kFatStart * 512, "::/NOTE.TXT");
    EXPECT_NE(note.out.find("copied line 3999"), std::string::npos);
}

TEST_F(CopyRunEngineTest, PartitionCopyIntoATargetWindow) {
    const std::string src = fatSource();
    const std::string dst = image("dst.img", "label: dos\nstart=4096, size=120000, type=6\n");
    begin({disk(src, "src"), disk(dst, "dst")}, CopyEngine::real());
    choose(CopyKind::Partition, CopyKind::Partition, {1}, {0}, 0);
    WizardChoice& c = app->choice();
    c.targetWindowOn = true;
    c.targetWindowFirst = 0;
    // The last sector is part of the window: 0 to 99999 are exactly the 100000 sectors of the
    // source partition, inside a target partition of 120000.
    c.targetWindowLast = kFatSectors - 1;
    option(WizardOption::CopyAll, 1);
    startCopy();
    ASSERT_EQ(c.targetStarts[0], 4096u);
    runToEnd();
    const testkit::CommandResult fsck = testkit::checkFat(dst, 4096 * 512, kFatSectors * 512);
    EXPECT_TRUE(fsck.ok()) << fsck.describe();
    const testkit::CommandResult note = testkit::fatRead(dst, 4096 * 512, "::/NOTE.TXT");
    EXPECT_NE(note.out.find("copied line 3999"), std::string::npos);
    // Nothing outside the window was written: the target's own table stands.
    EXPECT_NE(tableOf(dst).find("start=        4096, size=      120000"), std::string::npos) << tableOf(dst);
}

TEST_F(CopyRunEngineTest, BackupToAnImagePartitionThenRestoreToAnEmptyDisk) {
    const std::string src = fatSource();
    const std::string store = image("store.img", "label: dos\nstart=2048, size=126000, type=c\n");
    testkit::FatOptions o;
    o.fatBits = 32;
    // FAT32 needs at least 65525 clusters. 126000 sectors reach that with one sector to a cluster,
    // but not with two, which would leave fewer than 63000.
    o.clusterSectors = 1;
    o.offset = 2048 * 512;
    o.size = 126000ull * 512;
    ASSERT_TRUE(testkit::makeFat(store, o));
    const std::string restored = image("restored.img", "");

    begin({disk(src, "src"), disk(store, "store"), disk(restored, "restored")}, CopyEngine::real());
    pages().targetName = "BACKUP";
    pages().imageOption = true;  // used blocks only: the whole disk would not fit
    choose(CopyKind::Disk, CopyKind::Image, {1}, {0});
    option(WizardOption::CopyAll, 1);
    startCopy();
    ASSERT_EQ(journal->count("task.start"), 0u);  // the real task, not the recorder's
    runToEnd();
    EXPECT_TRUE(journal->has("report record"));  // an image target goes straight to the report
    const testkit::CommandResult storeCheck = testkit::checkFat(store, 2048 * 512, 126000ull * 512);
    EXPECT_TRUE(storeCheck.ok()) << storeCheck.describe();
    {
        AppLock lock;
        // The first controller must be gone before the images are opened again for the restore.
        app->shutdown();
    }
    app = nullptr;
    journal->clear();

    begin({disk(src, "src"), disk(store, "store"), disk(restored, "restored")}, CopyEngine::real());
    pages().sourceName = "BACKUP";
    choose(CopyKind::Image, CopyKind::Disk, {2}, {}, 0);
    // choose() sets the source drive to 0, so the store, drive 1, has to be entered after it. The
    // restore then reads the image by name from partition 0 of that drive.
    app->choice().sourceDrive = 1;
    startCopy();
    runToEnd();
    EXPECT_EQ(tableOf(restored), tableOf(src));
    const testkit::CommandResult fsck = testkit::checkFat(restored, kFatStart * 512, kFatSectors * 512);
    EXPECT_TRUE(fsck.ok()) << fsck.describe();
    const testkit::CommandResult note = testkit::fatRead(restored, kFatStart * 512, "::/NOTE.TXT");
    EXPECT_NE(note.out.find("copied line 3999"), std::string::npos);
}

// A source disk with an NTFS and an ext2 partition, the ext2 one holding a file.
class CopyRunOtherFsTest : public CopyRunEngineTest {
public:
    // The two partitions adjoin: 2048 plus 40960 is 43008, the start of the second.
    static constexpr u64 kNtfsStart = 2048, kNtfsSectors = 40960, kExtStart = 43008, kExtSectors = 40960;

    std::string mixedSource() {
        const std::string path = image("mixed.img", "label: dos\nstart=2048, size=40960, type=7\n"
                                                    "start=43008, size=40960, type=83\n");
        testkit::NtfsOptions ntfs;
        ntfs.offset = kNtfsStart * 512;
        ntfs.size = kNtfsSectors * 512;
        EXPECT_TRUE(testkit::makeNtfs(path, ntfs));
        const std::string fill = dir.file("fill");
        testkit::runCommand({"mkdir", "-p", fill});
        std::string text;
        for (int i = 0; i < 3000; ++i) text += "ext line " + std::to_string(i) + "\n";
        FILE* f = std::fopen((fill + "/note.txt").c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
        testkit::ExtOptions ext;
        ext.offset = kExtStart * 512;
        ext.size = kExtSectors * 512;
        // The volume is filled with the directory's content while it is made, so nothing has to be
        // mounted.
        ext.fillDir = fill;
        EXPECT_TRUE(testkit::makeExt(path, ext));
        return path;
    }
    // The file as debugfs reads it from the ext2 volume at sector start of image.
    std::string extNote(const std::string& imagePath, u64 start) {
        const std::string volume = dir.file("ext-volume.img");
        // debugfs is given the volume as a file of its own, so the partition is cut out of the
        // disk image first.
        EXPECT_TRUE(testkit::extractRegion(imagePath, start * 512, kExtSectors * 512, volume));
        return testkit::runTool({"debugfs", "-R", "cat /note.txt", volume}).out;
    }
};

TEST_F(CopyRunOtherFsTest, UsedBlocksDiskCopyOfNtfsAndExtVolumes) {
    const std::string src = mixedSource(), dst = image("dst.img", "");
    startDiskCopy(src, dst, true);
    ASSERT_TRUE(run->usedBlocks());
    runToEnd();
    EXPECT_EQ(tableOf(dst), tableOf(src));
    const testkit::CommandResult ntfs = testkit::checkNtfs(dst, kNtfsStart * 512, kNtfsSectors * 512);
    EXPECT_TRUE(ntfs.ok()) << ntfs.describe();
    const testkit::CommandResult ext = testkit::checkExt(dst, kExtStart * 512, kExtSectors * 512);
    EXPECT_TRUE(ext.ok()) << ext.describe();
    EXPECT_NE(extNote(dst, kExtStart).find("ext line 2999"), std::string::npos);
    // Only what the volumes use was read: the copy wrote less than the whole disk.
    EXPECT_LT(run->outcome()->sectorsWritten, kImageSectors / 2);
}

TEST_F(CopyRunOtherFsTest, PartitionCopiesIntoLargerPartitions) {
    const struct {
        const char* name;
        s32 sourcePartition;
        u64 sourceStart, sectors;
        bool ntfs;
    } cases[] = {
        {"NTFS", 0, kNtfsStart, kNtfsSectors, true},
        {"ext2", 1, kExtStart, kExtSectors, false},
    };
    const std::string src = mixedSource();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case gets its own target file, so that no data of the first copy can help the
        // second one pass.
        const std::string dst = image(std::string("dst-") + k.name + ".img",
                                      "label: dos\nstart=4096, size=60000, type=83\n");
        begin({disk(src, "src"), disk(dst, "dst")}, CopyEngine::real());
        choose(CopyKind::Partition, CopyKind::Partition, {1}, {0}, k.sourcePartition);
        option(WizardOption::CopyAll, 1);
        option(WizardOption::UsedBlocks, 1);
        startCopy();
        // Confirms that the chosen partition index led to the intended volume before the copy is
        // judged.
        ASSERT_EQ(app->choice().sourceStart, k.sourceStart);
        runToEnd();
        // The volume keeps the size it had on the source, 40960 sectors, although its new
        // partition has 60000.
        const testkit::CommandResult check = k.ntfs ? testkit::checkNtfs(dst, 4096 * 512, k.sectors * 512)
                                                    : testkit::checkExt(dst, 4096 * 512, k.sectors * 512);
        EXPECT_TRUE(check.ok()) << check.describe();
        if (!k.ntfs) {
            EXPECT_NE(extNote(dst, 4096).find("ext line 2999"), std::string::npos);
        }
        EXPECT_NE(tableOf(dst).find("start=        4096, size=       60000"), std::string::npos) << tableOf(dst);
        {
            AppLock lock;
            app->shutdown();
        }
        app = nullptr;
    }
}

// The user pauses a used-blocks copy while it reads the source's file system and
// continues: the copy runs to its end and the copy screen's sector count follows it.
TEST_F(CopyRunEngineTest, CopyPausedWhilePreparingGoesOnAndItsCountMovesAfterContinue) {
    const std::string src = fatSource(), dst = image("dst.img", "");
    Ref<testkit::GateBlockDev> gate = testkit::GateBlockDev::create(FileBlockDev::open(src));
    begin({Disk::create(gate, str("src")), disk(dst, "dst")}, CopyEngine::real());
    choose(CopyKind::Disk, CopyKind::Disk, {1});
    option(WizardOption::CopyAll, 1);
    option(WizardOption::UsedBlocks, 1);
    // Shut only now, since the reads made while the controller was set up had to go through; from
    // here on the engine's reads of the source are held.
    gate->shut();
    startCopy();
    // One held read shows that the engine is at work on the source, so the pause below falls into
    // the preparation.
    ASSERT_TRUE(gate->waitForHeld(1));
    const Ref<CopyTask> task = app->run().copyTask;
    auto* impl = dynamic_cast<MultiSievraTaskImpl*>(task.get());
    ASSERT_TRUE(impl);
    app->tick();
    ASSERT_EQ(task->state(), static_cast<u32>(kTaskStatePreparing));
    app->pauseRequest();
    EXPECT_TRUE(journal->has("askAbortCopy 0"));
    // Lets the held read finish, so that the engine can get to the point where it notices the
    // pause.
    gate->open();
    // Waits until a thread of the engine really stands in the pause; an earlier answer could come
    // before the pause had taken hold.
    ASSERT_TRUE(enginetest::eventually([&] { return impl->waitingForResume() > 0; }));
    const u64 shownAtPause = pages().progressNumbers[0];
    app->answerPause(true);
    EXPECT_TRUE(app->timer()->isRunning());
    runToEnd();
    // The whole is larger than the count shown at the pause, so together with the next check this
    // proves that the display moved on.
    EXPECT_GT(task->sectorsToCopy(), shownAtPause);
    EXPECT_EQ(pages().progressNumbers[0], task->sectorsToCopy()) << "the count shown reaches the whole copy";
    EXPECT_EQ(run->outcome()->sectorsWritten, task->sectorsToCopy());
    const testkit::CommandResult fsck = testkit::checkFat(dst, kFatStart * 512, kFatSectors * 512);
    EXPECT_TRUE(fsck.ok()) << fsck.describe();
    EXPECT_NE(testkit::fatRead(dst, kFatStart * 512, "::/NOTE.TXT").out.find("copied line 3999"), std::string::npos);
}

TEST_F(CopyRunEngineTest, AbortedCopyEndsOnceTheEngineHasStopped) {
    const std::string src = fatSource(), dst = image("dst.img", "");
    startDiskCopy(src, dst, false);
    app->pauseRequest();
    app->abort();
    // The engine stops in its own time, so the test polls until the outcome is there; by then the
    // task must be idle.
    pollToEnd();
    EXPECT_EQ(app->run().copyTask->state(), static_cast<u32>(kTaskStateIdle));
    EXPECT_FALSE(app->timer()->isRunning());
}

}  // namespace
