/*
 * Keeps the state that a copy's task thread shares with its observers, and answers the control and
 * progress calls from it. The constructor opens the source read-only and a writable window per
 * target medium; start() then launches a thread on the task object itself. That thread moves
 * phase_ along and raises the counters, which other threads poll through atomics. Target index t
 * means the same medium in targetMedia_, records_ and, while it is filled, targets_. Whether a
 * target still counts is decided in takesPart(), from its given-up flag and two of its error
 * counters.
 */
#include "engine/copy/MultiSievraTaskImpl.h"

#include "engine/base/Logger.h"
#include "engine/copy/CancellableBlockDev.h"

MultiSievraTaskImpl::MultiSievraTaskImpl(Ref<Medium> source, Ref<MediumList> targets, u32 bufferBytes,
                                         bool errorRetryPass, bool verify, bool overlapIo, Ref<AreaList> areas,
                                         bool usedOnly, u32 writeErrorLimit, bool wholeDisk, Ref<PMem> dmaBuffer)
    : sourceMedium_(std::move(source)),
      targetMedia_(targets ? std::move(targets) : MediumList::create()),
      control_(TaskControl::create()),
      errorRetryPass_(errorRetryPass),
      overlapIo_(overlapIo),
      verify_(verify),
      bufferBytes_(bufferBytes),
      writeErrorLimit_(writeErrorLimit == 0 ? 0xFFFFFFFFull : writeErrorLimit),
      dmaBuffer_(std::move(dmaBuffer)),
      resize_(bool(areas)),
      usedOnly_(usedOnly),
      wholeDisk_(wholeDisk),
      areas_(std::move(areas)) {
    // The records are made once and kept across runs, so a restart does not bring back a given-up
    // target. They sit behind pointers because their atomics cannot be moved when the vector
    // grows.
    for (size_t i = 0; i < targetMedia_->size(); ++i) records_.push_back(std::make_unique<TargetRecord>());
    source_ = CancellableBlockDev::create(MultiSievraTask::openMedium(sourceMedium_, false));
    // The size of the whole source window is the first figure shown; it is 0 when there is no
    // source device.
    sectorsToCopy_ = source_ ? source_->sectorCount() : 0;
    openTargets();
}

void MultiSievraTaskImpl::openTargets() {
    targets_.clear();
    for (const Ref<Medium>& m : *targetMedia_) targets_.push_back(CancellableBlockDev::create(MultiSievraTask::openMedium(m, true)));
}

MultiSievraTaskImpl::~MultiSievraTaskImpl() = default;

void MultiSievraTaskImpl::start() {
    if (control_->running()) return;
    // An earlier thread (paused, stopped or finished) has ended before the next one
    // starts: two threads never share the devices. It dropped the targets at its end.
    control_->stop(true);
    // run() empties targets_ at its end, so a restart finds, say, 0 devices for 3 media and opens
    // them again. On the first start the constructor's devices still match and are used as they
    // are.
    if (targets_.size() != targetMedia_->size()) openTargets();
    // Both must be reset before the thread starts: run() prepares only in kPhasePreparing, and
    // state() answers idle as long as ended_ is set.
    phase_ = kPhasePreparing;
    ended_ = false;
    if (control_->start("MultiSievraTaskImpl::start", kThreadPriority, Ref<Exec>(this))) return;
    // A copy that never ran ends at once as a failure, never as a wait without end.
    Logger::line(kLogError, "The copy thread could not be started");
    control_->setResultCode(s32(kResultTargetFailed));
    ended_ = true;
}

void MultiSievraTaskImpl::pause() { control_->pause(); }

void MultiSievraTaskImpl::resume() { control_->resume(); }

void MultiSievraTaskImpl::stop() {
    if (control_->stop()) phase_ = kPhasePreparing;
}

// May be called during a copy, since throttle() loads both values at each call. Zero in either one
// switches throttling off.
void MultiSievraTaskImpl::setThrottle(u32 sleepMs, u32 everyChunks) {
    throttleSleepMs_ = sleepMs;
    throttleEvery_ = everyChunks;
}

u32 MultiSievraTaskImpl::state() {
    // A stop's first-phase mark may land after the cancelled thread has ended.
    if (ended_.load()) return kTaskStateIdle;
    switch (phase_.load()) {
    case kPhasePreparing: return kTaskStatePreparing;
    case kPhaseCopying: return kTaskStateCopying;
    case kPhaseRetrying: return kTaskStateRetrying;
    case kPhaseVerifying: return kTaskStateVerifying;
    case kPhasePostWork: return kTaskStatePostWork;
    default: return kTaskStateIdle;
    }
}

u64 MultiSievraTaskImpl::targetWriteErrors(u32 t) {
    return validTarget(t) ? record(t).counters.writeErrors.load() : 0;
}

// Targets that were given up stay in the sum, so the total does not fall when one leaves the copy.
u64 MultiSievraTaskImpl::writeErrors() {
    u64 sum = 0;
    for (u32 t = 0; t < targetCount(); ++t) sum += targetWriteErrors(t);
    return sum;
}

u64 MultiSievraTaskImpl::targetVerifyErrors(u32 t) {
    // Sectors that did not read back are counted once, as verify read errors.
    return validTarget(t) ? record(t).counters.verifyMismatches.load() : 0;
}

u64 MultiSievraTaskImpl::verifyErrors() {
    u64 sum = 0;
    for (u32 t = 0; t < targetCount(); ++t) sum += targetVerifyErrors(t);
    return sum;
}

u64 MultiSievraTaskImpl::targetVerifyReadErrors(u32 t) {
    return validTarget(t) ? record(t).counters.verifyReadErrors.load() : 0;
}

u64 MultiSievraTaskImpl::verifyReadErrors() {
    u64 sum = 0;
    for (u32 t = 0; t < targetCount(); ++t) sum += targetVerifyReadErrors(t);
    return sum;
}

u32 MultiSievraTaskImpl::blockSectors() {
    const u32 ss = source_ ? source_->sectorSize() : 0;
    // A block of 1048576 bytes with 512-byte sectors gives 2048. The answer is 0 without a source
    // or while blockBytes_ is still 0.
    return ss ? blockBytes() / ss : 0;
}

u64 MultiSievraTaskImpl::sectorsWritten(u32 t) {
    const u64 v = validTarget(t) ? record(t).counters.sectorsWritten.load() : 0;
    Logger::line(kLogInfo, "sectorsWritten: ", v);
    return v;
}

u64 MultiSievraTaskImpl::targetPosition(u32 t) { return validTarget(t) ? record(t).counters.position.load() : 0; }

u64 MultiSievraTaskImpl::targetSectorsMissed(u32 t) const noexcept {
    return validTarget(t) ? records_[t]->sectorsMissed.load() : 0;
}

bool MultiSievraTaskImpl::targetFailed(u32 t) {
    // takesPart() indexes records_ unchecked, so the range test has to come first. An unknown
    // target counts as not failed.
    if (!validTarget(t)) return false;
    return !takesPart(t);
}

std::vector<Ref<BlockDev>> MultiSievraTaskImpl::partakingTargets() const {
    std::vector<Ref<BlockDev>> out(targets_.size());
    for (u32 t = 0; t < out.size(); ++t)
        if (takesPart(t)) out[t] = targets_[t];
    return out;
}

bool MultiSievraTaskImpl::takesPart(u32 t) const noexcept {
    const TargetRecord& r = *records_[t];
    // Each counter is held against the limit by itself. With a limit of 10, 9 write errors and 9
    // verify read errors keep the target in, and the tenth of either kind puts it out. Verify
    // mismatches play no part here.
    return !r.givenUp.load() && r.counters.writeErrors.load() < writeErrorLimit_ &&
           r.counters.verifyReadErrors.load() < writeErrorLimit_;
}

void MultiSievraTaskImpl::giveUp(u32 t, const char* why) {
    // The exchange lets only the first caller through, so the log keeps the first reason and later
    // calls change nothing.
    if (record(t).givenUp.exchange(true)) return;
    Logger::line(kLogError, "Target ", t, " given up: ", why);
}

u32 MultiSievraTaskImpl::getOption(u32 index) { return index == 0 && overlapIo_.load() ? 1 : 0; }

void MultiSievraTaskImpl::setOption(u32 index, u32 value, u32 extra) {
    // Only value 1 with extra 0 switches the option on; any other pair switches it off, and other
    // indexes are ignored.
    if (index == 0) overlapIo_ = value == 1 && extra == 0;
}

bool MultiSievraTaskImpl::report(s32 code) { return control_->report(code); }

void MultiSievraTaskImpl::throttle() {
    const u32 every = throttleEvery_.load();
    const u32 sleepMs = throttleSleepMs_.load();
    if (every == 0 || sleepMs == 0) return;
    // With everyChunks 4 and sleepMs 120, three calls return at once and the fourth sleeps 50, 50
    // and 20 ms. The counter is a plain field, so only one thread may call this.
    if (++throttleCounter_ < every) return;
    throttleCounter_ = 0;
    // Slept in short steps, so that a stop is still seen at once.
    for (u32 slept = 0; slept < sleepMs && !shouldQuit();) {
        const u32 step = sleepMs - slept < 50 ? sleepMs - slept : 50;
        Thd::sleep(step);
        slept += step;
    }
}

void MultiSievraTaskImpl::releaseBuffers() {
    // Only lets the devices drop their hold on the task's memory; a device that keeps it
    // is not used again by this task.
    if (source_) (void)source_->setBuffer(nullptr);
    for (const Ref<BlockDev>& d : targets_)
        if (d) (void)d->setBuffer(nullptr);
}
