#pragma once
// The copier's job: the CopyTask operations, its settings and the task thread that runs
// the copy, retry and verify passes over one source and up to 16 targets.
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "fanvor/BlockBuffers.h"
#include "fanvor/BlockWorker.h"
#include "fanvor/ChunkRecovery.h"
#include "fanvor/CopierMult.h"
#include "fanvor/ErrorMap.h"
#include "fanvor/RunGate.h"
#include "fanvor/VerifyWorker.h"
#include "runtime/core/Thread.h"

class CopierMultImpl : public CopierMult, public Exec {
public:
    static constexpr u32 kDefaultBlockSectors = 128;
    static constexpr u32 kDefaultBlockBytes = 0x400000;
    static constexpr u32 kSharedBlockMax = 0x20000;

    static Ref<CopierMultImpl> create(Ref<BlockDev> source, const Ref<BlockDev>* targets, u32 count);
    ~CopierMultImpl() override;

    [[nodiscard]] bool configure(u32 overlapped, u32 retries, bool retryPass, bool verify, u32 bufferBytes,
                                 u32 blockSectors, bool useSharedBuffer, bool sharedBufferFlag,
                                 u32 writeErrorLimit) override;

    void start() override;
    void pause() override { gate_.pause(); }
    void resume() override { gate_.resume(); }
    void stop() override { gate_.stop(); }
    void setThrottle(u32 sleepMs, u32 everyChunks) override;
    u32 auxValue() override { return errorMillis_.load(); }
    u64 sectorsToCopy() override { return sectorsToCopy_.load(); }
    u64 sectorsCopied() override { return sectorsCopied_.load(); }
    u32 state() override { return state_.load(); }
    bool finished() override { return finished_.load(); }
    u64 readErrors() override { return readErrors_.load(); }
    u64 targetWriteErrors(u32 t) override { return validTarget(t) ? targets_[t].writeErrors.load() : 0; }
    u64 writeErrors() override;
    u64 targetVerifyErrors(u32 t) override { return validTarget(t) ? targets_[t].verifyErrors.load() : 0; }
    u64 verifyErrors() override;
    u64 targetVerifyReadErrors(u32 t) override { return validTarget(t) ? targets_[t].verifyReadErrors.load() : 0; }
    u64 verifyReadErrors() override;
    void notify() override { notifySemaphore_->post(); }
    bool verifyEnabled() override { return verify_.load(); }
    void setVerifyEnabled(bool enabled) override { verify_.store(enabled); }
    u32 blockBytes() override { return blockBytes_.load(); }
    u32 blockSectors() override { return blockSectors_.load(); }
    bool verifyCompleted() override;
    bool copyCompleted() override { return copyCompleted_.load(); }
    u32 resultCode() override { return result_.load(); }
    u64 totalSectors() override;
    u64 totalSectorsDone() override;
    u64 sectorsWritten(u32 t) override;
    u64 targetPosition(u32 t) override;
    bool targetFailed(u32 t) override { return validTarget(t) && !targets_[t].ok.load(); }
    u32 getOption(u32) override { return 0; }
    void setOption(u32, u32, u32) override {}
    bool hasOption(u32) override { return false; }

    u64 targetTotalSectors(u32 t) override;
    u64 targetSectorsDone(u32 t) override;
    u32 dropReason(u32 t) override { return validTarget(t) ? targets_[t].dropReason.load() : 0; }
    u64 dropPosition(u32 t) override { return validTarget(t) ? targets_[t].dropPosition.load() : 0; }
    u64 sectorsNotReceived(u32 t) override;
    bool held() override { return gate_.held(); }

private:
    struct Target {
        Ref<BlockDev> device;
        u64 sectors = 0;
        std::atomic<u64> writeErrors{0};
        std::atomic<u64> verifyErrors{0};
        std::atomic<u64> verifyReadErrors{0};
        std::atomic<bool> ok{true};
        std::atomic<u64> dropPosition{0};
        std::atomic<u32> dropReason{kDropNone};
    };
    // Where a write shortfall is booked: the pass's drop reason, whether the block is
    // marked for the retry pass, and whether the drop records the job's start or the
    // first sector not written.
    struct Booking {
        u32 reason;
        bool markForRetry;
        bool dropAtShortfall;
    };

    CopierMultImpl(Ref<BlockDev> source, const Ref<BlockDev>* targets, u32 count);
    void run() override;
    bool validTarget(u32 t) const noexcept { return t < targetCount_; }
    bool takesPart(u32 t) const noexcept { return targets_[t].ok.load(); }
    bool anyTakesPart() const noexcept;
    u64 copySize() const noexcept { return size_; }
    u64 targetShare(u32 t) const noexcept;  // sectors of the copy that target t has room for

    // Passes; each answers false when a stop ended it (or it could not run).
    bool copyPass();
    bool retryPass();
    bool verifyPass();
    [[nodiscard]] bool prepareCopyBuffers();
    [[nodiscard]] bool prepareVerifyBuffers();
    void shareBuffer(const Ref<PMem>& block);
    // Reads one block of the copy pass from the source; unreadable sectors become zeros.
    bool readCopyBlock(u64 s, u32 len, u32 buffer, u64& unreadable);
    // Reads one block of the verify pass from the source with its validity map.
    bool readVerifyBlock(u64 s, u32 len, u32 buffer);
    // Throttle and pause point after a chunk read from the source.
    bool pace();

    bool startWorkers(bool verify, bool overlapped, bool retryPassWorkers);
    void finishWorkers();
    // Hands a block to every target taking part and books the outcomes that come back.
    void dispatch(u32 buffer, u64 lba, u32 count, const Booking& booking);
    void dispatchTo(u32 t, u32 buffer, u64 lba, u32 count, const Booking& booking);
    void bookWrite(u32 t, const JobResult& r, const Booking& booking);
    void compare(u32 t, const JobResult& r, bool lastBlock);
    void drop(u32 t, u64 position, u32 reason);
    RecoveryRules recoveryRules(u32 retries);
    void logSummary();

    Ref<BlockDev> source_;
    u64 sourceSectors_ = 0;
    u32 targetCount_ = 0;
    std::array<Target, kMaxTargets> targets_;
    u64 size_ = 0;

    // Settings (fixed once started, except verify).
    u32 overlapped_ = 0;
    u32 retries_ = 0;
    bool retryPass_ = false;
    std::atomic<bool> verify_{false};
    bool useSharedBuffer_ = false;
    bool sharedBufferFlag_ = false;
    u32 writeErrorLimit_ = 0;
    std::atomic<u32> blockBytes_{kDefaultBlockBytes};
    std::atomic<u32> blockSectors_{kDefaultBlockSectors};
    std::atomic<u32> throttleSleepMs_{0};
    std::atomic<u32> throttleEveryChunks_{0};

    // Progress and counters, read by the caller while the task thread runs.
    std::atomic<bool> started_{false};
    std::atomic<u32> state_{kCopierCreated};
    std::atomic<u64> sectorsToCopy_{0};
    std::atomic<u64> sectorsCopied_{0};
    std::atomic<u64> readErrors_{0};
    std::atomic<u32> errorMillis_{0};
    std::atomic<bool> finished_{false};
    std::atomic<bool> copyCompleted_{false};
    std::atomic<bool> verifyDone_{false};
    std::atomic<bool> retrying_{false};
    std::atomic<u32> result_{kResultOk};

    RunGate gate_;
    Ref<Sem> notifySemaphore_ = Sem::create();
    // The thread holds its Exec (this job) until it is destroyed, so the job lets go of
    // the thread when the run ends: otherwise neither would ever be released.
    std::mutex threadMutex_;
    Ref<Thd> taskThread_;

    // The task thread's own.
    BlockBuffers buffers_;
    std::vector<ErrorMap> errorMaps_;  // 0: source read errors; t + 1: write errors of target t
    std::array<Ref<BlockWorker>, kMaxTargets> workers_;
    std::array<Ref<VerifyWorker>, kMaxTargets> verifyWorkers_;
    std::vector<u8> sourceMaps_[2];     // validity of the source block in each buffer
    bool sourceGapBooked_[2] = {false, false};  // a "read b" error of that block was counted
    u64 chunksRead_ = 0;
    u32 copyBlockBytes_ = 0;  // the copy pass's block, which the retry pass's maps count in
};
