/*
 * Checks and configures a copy job, runs it on a task thread of its own and answers progress
 * questions meanwhile. The order is create, configure, start; run then prepares the buffers, makes
 * the copy pass and, if set, the retry and verify passes, and tidies up. Pollers see the job
 * through atomics. sectorsCopied_ is reused by the passes, so copyCompleted_ tells whether it
 * counts copying or verifying.
 */
#include "fanvor/CopierMultImpl.h"

#include <algorithm>

#include "runtime/io/StdIO.h"

namespace {
constexpr u32 kSectorBytes = 512;

Ref<CharPrinter> out() { return StdIO::stdOutPrinter(); }
}  // namespace

Ref<CopierMultImpl> CopierMultImpl::create(Ref<BlockDev> source, const Ref<BlockDev>* targets, u32 count) {
    // Capped before the checks, so entries past the limit are not looked at and cannot cause a
    // refusal.
    count = std::min(count, kMaxTargets);
    if (!source || !targets || count == 0) {
        out()->print("CopierMult::create: no source or no target").eol();
        return nullptr;
    }
    if (source->sectorSize() != kSectorBytes) {
        out()->print("CopierMult::create: source sector size = ").print(source->sectorSize()).eol();
        return nullptr;
    }
    for (u32 t = 0; t < count; ++t) {
        if (!targets[t] || targets[t]->sectorSize() != kSectorBytes || targets[t] == source) {
            out()->print("CopierMult::create: unusable target = ").print(t).eol();
            return nullptr;
        }
    }
    return Ref<CopierMultImpl>(new CopierMultImpl(std::move(source), targets, count));
}

// sourceSectors_ is read through source_, so source_ has to be declared before it in the class;
// the parameter is empty after the move.
CopierMultImpl::CopierMultImpl(Ref<BlockDev> source, const Ref<BlockDev>* targets, u32 count)
    : source_(std::move(source)), sourceSectors_(source_->sectorCount()), targetCount_(count) {
    u64 largest = 0;
    for (u32 t = 0; t < count; ++t) {
        targets_[t].device = targets[t];
        targets_[t].sectors = targets[t]->sectorCount();
        largest = std::max(largest, targets_[t].sectors);
    }
    // The largest target sets the job's length, up to the source's: a source of 1000 sectors with
    // targets of 600 and 800 gives 800. The smaller target simply ends early.
    size_ = std::min(sourceSectors_, largest);
}

CopierMultImpl::~CopierMultImpl() = default;

bool CopierMultImpl::configure(u32 overlapped, u32 retries, bool retryPass, bool verify, u32 bufferBytes,
                               u32 blockSectors, bool useSharedBuffer, bool sharedBufferFlag,
                               u32 writeErrorLimit) {
    if (blockSectors == 0 || started_.load()) return false;
    overlapped_ = overlapped;
    retries_ = retries;
    retryPass_ = retryPass;
    verify_.store(verify);
    useSharedBuffer_ = useSharedBuffer;
    sharedBufferFlag_ = sharedBufferFlag;
    writeErrorLimit_ = writeErrorLimit;
    const u64 chunkBytes = u64(blockSectors) * kSectorBytes;
    // For blockSectors 128 a chunk is 65536 bytes, so a bufferBytes of 1000000 becomes 15 chunks,
    // 983040 bytes. Anything below one chunk is raised to one.
    u64 bytes = std::max<u64>(bufferBytes / chunkBytes, 1) * chunkBytes;
    if (bytes > 0x80000000ull) bytes = 0;  // no block of 2 GiB or more
    if (bytes == 0) {
        blockBytes_.store(0x100000);
        blockSectors_.store(kDefaultBlockSectors);
    } else {
        blockBytes_.store(u32(bytes));
        blockSectors_.store(blockSectors);
    }
    return true;
}

// The lock is held across create and start because run clears taskThread_ under the same lock when
// it ends; a very short job then cannot clear it while it is still being used here.
void CopierMultImpl::start() {
    if (started_.exchange(true)) return;  // one task thread per job
    std::lock_guard<std::mutex> g(threadMutex_);
    taskThread_ = Thd::create("CopierMultImpl::run", 8, Thd::kDefaultStack, Ref<Exec>(this));
    if (!taskThread_ || !taskThread_->start()) {
        taskThread_.reset();
        out()->print("CopierMult: the task thread could not be started").eol();
        // No run will set this, so without it a poller would wait forever. started_ stays true:
        // the job cannot be started a second time.
        finished_.store(true);
    }
}

void CopierMultImpl::setThrottle(u32 sleepMs, u32 everyChunks) {
    throttleSleepMs_.store(sleepMs);
    throttleEveryChunks_.store(everyChunks);
}

u64 CopierMultImpl::writeErrors() {
    u64 sum = 0;
    for (u32 t = 0; t < targetCount_; ++t) sum += targetWriteErrors(t);
    return sum;
}

u64 CopierMultImpl::verifyErrors() {
    u64 sum = 0;
    for (u32 t = 0; t < targetCount_; ++t) sum += targetVerifyErrors(t);
    return sum;
}

u64 CopierMultImpl::verifyReadErrors() {
    u64 sum = 0;
    for (u32 t = 0; t < targetCount_; ++t) sum += targetVerifyReadErrors(t);
    return sum;
}

// Says that verification ran to its end, which needs the copy completed and no stop requested as
// well; a copy-only job answers false.
bool CopierMultImpl::verifyCompleted() {
    return finished_.load() && verify_.load() && copyCompleted_.load() && verifyDone_.load() &&
           !gate_.stopRequested();
}

bool CopierMultImpl::anyTakesPart() const noexcept {
    for (u32 t = 0; t < targetCount_; ++t) {
        if (takesPart(t)) return true;
    }
    return false;
}

u64 CopierMultImpl::targetShare(u32 t) const noexcept { return std::min(sourceSectors_, targets_[t].sectors); }

u64 CopierMultImpl::totalSectors() { return size_ * (verify_.load() ? 2 : 1); }

// While verifying, the finished copy counts in full: size_ 1000 with 300 sectors verified gives
// 1300. A stopped job keeps the count it had reached.
u64 CopierMultImpl::totalSectorsDone() {
    if (finished_.load() && !gate_.stopRequested()) return totalSectors();
    const u64 copied = std::min(sectorsCopied_.load(), size_);
    return copyCompleted_.load() ? size_ + copied : copied;
}

u64 CopierMultImpl::targetTotalSectors(u32 t) {
    if (!validTarget(t)) return 0;
    return targetShare(t) * (verify_.load() ? 2 : 1);
}

u64 CopierMultImpl::targetSectorsDone(u32 t) {
    if (!validTarget(t)) return 0;
    const u64 share = targetShare(t);
    if (!takesPart(t)) {
        const u64 at = targets_[t].dropPosition.load();
        // A drop before verification stands at its position, a later one comes on top of the full
        // copy: with a share of 600 and position 200, reason 1 gives 200 and reason 5 gives 800.
        // The comparison relies on the order of the CopierDropReason values.
        return targets_[t].dropReason.load() < kDropVerifyUnreadable ? at : share + std::min(at, share);
    }
    const u64 copied = std::min(sectorsCopied_.load(), share);
    if (!copyCompleted_.load()) return copied;
    return verify_.load() ? share + copied : share;
}

u64 CopierMultImpl::sectorsWritten(u32 t) {
    if (!validTarget(t)) return 0;
    const u64 share = targetShare(t);
    if (!takesPart(t) && targets_[t].dropReason.load() <= kDropRetryWriteBlock)
        return std::min(targets_[t].dropPosition.load(), share);
    // A target given up during verification had already received its whole share.
    if (!takesPart(t) || copyCompleted_.load()) return std::min(sectorsToCopy_.load(), share);
    return std::min(sectorsCopied_.load(), share);
}

u64 CopierMultImpl::targetPosition(u32 t) {
    const u64 written = sectorsWritten(t);
    // The last sector written, counted from 0: 600 written gives 599. Nothing written also gives 0
    // instead of wrapping around.
    return written ? written - 1 : 0;
}

u64 CopierMultImpl::sectorsNotReceived(u32 t) {
    if (!validTarget(t)) return 0;
    // The inner min keeps the difference from wrapping when the target is larger than the job;
    // size_ 800 and a target of 600 sectors give 200.
    return size_ - std::min(size_, targets_[t].sectors);
}

// The rules point into this object, so they must not outlive it. progress stays empty, so a
// bisection of source reads reports no positions of its own.
RecoveryRules CopierMultImpl::recoveryRules(u32 retries) {
    RecoveryRules r;
    r.retries = retries;
    r.stop = &gate_.stopFlag();
    r.errorMillis = &errorMillis_;
    return r;
}

// The task thread's body. A failed step skips the later passes but not the tidying up below, so
// finished_ is set however the job ends.
void CopierMultImpl::run() {
    state_.store(kCopierPreparing);
    for (u32 t = 0; t < targetCount_; ++t) {
        targets_[t].ok.store(true);
        targets_[t].dropPosition.store(0);
        targets_[t].dropReason.store(kDropNone);
    }
    bool going = prepareCopyBuffers();
    if (going) {
        // Fixed for the whole job: the error maps are indexed by this block size in both passes,
        // and another value would point at the wrong blocks.
        copyBlockBytes_ = blockBytes_.load();
        // Rounded up so that a short last block has an entry: 5000 sectors in blocks of 2048 give
        // 7047 / 2048 = 3.
        const u64 blocks = (size_ + copyBlockBytes_ / kSectorBytes - 1) / (copyBlockBytes_ / kSectorBytes);
        errorMaps_.assign(targetCount_ + 1, ErrorMap());
        for (ErrorMap& m : errorMaps_) m.reset(blocks);
        sectorsToCopy_.store(size_);
        going = copyPass();
    }
    if (going && retryPass_) {
        going = retryPass();
        // The retry pass rewound the counter for each map, although the copy pass had already gone
        // through the full size.
        if (!going) sectorsCopied_.store(size_);
    }
    if (going) {
        copyCompleted_.store(true);
        if (verify_.load()) verifyDone_.store(verifyPass());
    }
    if (!anyTakesPart()) {
        // Nothing holds the copy: a failure, whatever the passes reached.
        result_.store(kResultTargetFailed);
        out()->print("CopierMult: every target was given up").eol();
    }
    // The devices let go of the shared block before buffers_ releases it.
    shareBuffer(nullptr);
    if (!gate_.stopRequested()) sectorsCopied_.store(size_);
    buffers_.release();
    errorMaps_.clear();
    logSummary();
    {
        std::lock_guard<std::mutex> g(threadMutex_);
        taskThread_.reset();
    }
    // Last of all, so a poller that sees it set finds the final counts and result.
    finished_.store(true);
}

// Shared mode makes a block exactly one chunk, since both sizes are cut to the same limit: 128
// sectors give 65536 bytes, or kSharedBlockMax if that is less. When sharing fails, the heap
// buffers are allocated with these reduced sizes, not with the configured ones.
bool CopierMultImpl::prepareCopyBuffers() {
    if (useSharedBuffer_) {
        const u32 bytes = std::min(blockSectors_.load() * kSectorBytes, kSharedBlockMax);
        blockBytes_.store(bytes);
        blockSectors_.store(std::min(blockSectors_.load(), bytes / kSectorBytes));
        if (buffers_.allocateShared(2, bytes)) {
            shareBuffer(buffers_.sharedBlock());
            // Asked again because shareBuffer releases the block when a device refuses it.
            if (buffers_.shared()) return true;
        }
        useSharedBuffer_ = false;
    }
    if (buffers_.allocateHeap(2, blockBytes_.load())) return true;
    out()->print("CopierMult: no memory for the block buffers = ").print(blockBytes_.load()).eol();
    return false;
}

void CopierMultImpl::shareBuffer(const Ref<PMem>& block) {
    bool ok = source_->setBuffer(block);
    // setBuffer stands before && ok on purpose: the other way round, one refusal would leave the
    // remaining devices uncalled, also when the block is being taken back.
    for (u32 t = 0; t < targetCount_; ++t) ok = targets_[t].device->setBuffer(block) && ok;
    // The nested call passes null and so cannot get in here again.
    if (block && !ok) {
        // A device that cannot take the block would move nothing: every device goes
        // back to heap buffers.
        shareBuffer(nullptr);
        // block may refer to the member that this clears, so it must not be read afterwards.
        buffers_.release();
    }
}

// Uses counters and drop records only, so it can run after the buffers and error maps are gone.
void CopierMultImpl::logSummary() {
    Ref<CharPrinter> p = out();
    p->print("CopierMult: sectors = ").print(size_).print(", read errors = ").print(readErrors_.load())
        .print(", copy completed = ").printBool(copyCompleted_.load()).print(", stopped = ")
        .printBool(gate_.stopRequested()).eol();
    for (u32 t = 0; t < targetCount_; ++t) {
        p->print("CopierMult: target ").print(t).print(": write errors = ").print(targets_[t].writeErrors.load())
            .print(", verify errors = ").print(targets_[t].verifyErrors.load());
        if (!takesPart(t))
            p->print(", dropped at ").print(targets_[t].dropPosition.load()).print(" reason ")
                .print(targets_[t].dropReason.load());
        if (const u64 missed = sectorsNotReceived(t)) p->print(", not received = ").print(missed);
        p->eol();
    }
}
