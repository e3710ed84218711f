#include "ui/speedtest/SpeedTest.h"

#include <algorithm>
#include <mutex>

#include "runtime/core/Clock.h"
#include "runtime/core/PMem.h"
#include "runtime/core/Thread.h"
#include "runtime/gui/App.h"
#include "runtime/io/StdIO.h"
#include "ui/speedtest/SpeedTestWindow.h"

namespace {

constexpr u32 kThreadPriority = 8;
constexpr s32 kDialogX = 200, kDialogY = 30;

void log(std::string_view line) { StdIO::stdOutPrinter()->print(line).eol(); }

// The dialog and what it shows; touched only under the application lock.
struct DialogSlot {
    Ref<Frame> parent;
    Ref<Dialog> dialog;
    Ref<SpeedTestWindow> window;
};

DialogSlot& slot() {
    static DialogSlot s;
    return s;
}

// The test threads started and not yet waited for.
struct RunningTests {
    std::mutex mutex;
    std::vector<Ref<Thd>> threads;
};

RunningTests& running() {
    static RunningTests r;
    return r;
}

// Puts window into the dialog (created on first use). Application lock held.
// Opening places a new or hidden dialog; the result keeps where the user left it.
void showWindow(const Ref<SpeedTestWindow>& window, bool opening) {
    DialogSlot& s = slot();
    const bool created = !s.dialog;
    if (created) {
        s.dialog = Dialog::create(s.parent, str("SpeedTest"), 1);
        s.dialog->setContent(Comp::create());
        s.dialog->content()->setLayout(VLayout::create());
        // Escape goes to the dialog itself: nothing in it takes the focus.
        s.dialog->listeners()->add(FnListener::create([](const Ref<Event>& e) {
            if (const Ref<SpeedTestWindow> w = slot().window) w->onEvent(e);
        }));
    }
    s.window = window;
    const Ref<Comp>& content = s.dialog->content();
    content->removeAll();
    content->add(window->component());
    if (opening && (created || !s.dialog->isShown())) s.dialog->setLocation(kDialogX, kDialogY);
    // The result is larger than the measuring notice: the dialog follows its content.
    s.dialog->sizeToPreferred();
    s.dialog->show();
    s.dialog->relayout();
}

// One drive's reads in a lock-step test: one block each time the coordinator releases
// it. A short read ends the drive's reading; it then answers the remaining cycles at
// once, so the other drives go on in step.
class SpeedTestWorker : public Exec {
public:
    static Ref<SpeedTestWorker> create(Ref<Disk> drive, Ref<PMem> buffer, u32 offset, std::atomic<bool>* readError) {
        Ref<SpeedTestWorker> w(new SpeedTestWorker());
        w->drive_ = std::move(drive);
        w->buffer_ = std::move(buffer);
        w->offset_ = offset;
        w->readError_ = readError;
        w->go_ = Sem::create(0);
        w->done_ = Sem::create(0);
        return w;
    }
    void release() { go_->post(); }
    void waitDone() { done_->wait(); }
    void stop() {
        stopRequested_.store(true, std::memory_order_release);
        go_->post();
    }
    u32 sectorsRead() const { return static_cast<u32>(sectorsRead_.load(std::memory_order_acquire)); }

    void run() override {
        BlockDev& device = *drive_;
        const u64 sectorCount = device.sectorCount();
        u32 pos = 0;
        bool failed = false;
        go_->wait();
        while (!stopRequested_.load(std::memory_order_acquire)) {
            if (!failed) {
                const u32 n = device.readToBuffer(pos, SpeedTest::kBlockSectors, offset_);
                pos = SpeedTest::nextPosition(pos, sectorCount);
                sectorsRead_.fetch_add(n, std::memory_order_acq_rel);
                if (n != SpeedTest::kBlockSectors) {
                    failed = true;
                    readError_->store(true, std::memory_order_release);
                }
            }
            done_->post();
            if (stopRequested_.load(std::memory_order_acquire)) break;
            go_->wait();
        }
    }

private:
    SpeedTestWorker() = default;
    Ref<PMem> buffer_;
    u32 offset_ = 0;
    Ref<Disk> drive_;
    std::atomic<u64> sectorsRead_{0};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool>* readError_ = nullptr;
    Ref<Sem> go_, done_;
};

// One test: measures in its own thread, then shows the result under the application
// lock. Holds its own copy of the drives.
class SpeedTestRunner : public Exec {
public:
    static Ref<SpeedTestRunner> create(std::vector<Ref<Disk>> drives, Ref<String> title, bool multi) {
        Ref<SpeedTestRunner> r(new SpeedTestRunner());
        r->drives_ = std::move(drives);
        r->title_ = std::move(title);
        r->multi_ = multi;
        return r;
    }
    void run() override {
        std::atomic<bool> readError{false};
        const u32 kbps = multi_ ? SpeedTest::measureParallel(drives_, readError) : SpeedTest::measure(drives_[0], readError);
        const u32 count = static_cast<u32>(drives_.size());
        AppLock lock;
        Ref<SpeedTestWindow> window =
            !multi_ && kbps == 0 ? SpeedTestWindow::failure(drives_[0], title_)
                                 : SpeedTestWindow::result(drives_[0], title_, count, kbps, readError.load());
        // Shown again also when the user closed the dialog during the measurement.
        showWindow(window, false);
    }

private:
    SpeedTestRunner() = default;
    std::vector<Ref<Disk>> drives_;
    Ref<String> title_;
    bool multi_ = false;
};

void open(std::vector<Ref<Disk>> drives, Ref<String> title, bool multi) {
    if (drives.empty() || !drives[0]) return;
    showWindow(SpeedTestWindow::measuring(drives[0], title), true);
    Ref<Thd> thread = Thd::create("SpeedTestRunner", kThreadPriority, Thd::kDefaultStack,
                                  SpeedTestRunner::create(std::move(drives), std::move(title), multi));
    if (!thread || !thread->start()) {
        log("SpeedTest: the test thread could not be started");
        return;
    }
    RunningTests& r = running();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.threads, [](const Ref<Thd>& t) { return t->hasEnded(); });
    r.threads.push_back(std::move(thread));
}

}  // namespace

void SpeedTest::setParent(Ref<Frame> parent) { slot().parent = std::move(parent); }

void SpeedTest::start(Ref<Disk> drive, Ref<String> title) {
    std::vector<Ref<Disk>> drives;
    drives.push_back(std::move(drive));
    open(std::move(drives), std::move(title), false);
}

void SpeedTest::startMulti(const Ref<Disk>* drives, u32 count, Ref<String> title) {
    if (!drives || count == 0) return;
    std::vector<Ref<Disk>> copy(drives, drives + count);
    if (std::find(copy.begin(), copy.end(), nullptr) != copy.end()) return;
    open(std::move(copy), std::move(title), true);
}

u32 SpeedTest::rate(u64 sectors, u64 elapsedMs) {
    return static_cast<u32>(sectors * 1000 / std::max<u64>(elapsedMs, 1) / 2);
}

u32 SpeedTest::nextPosition(u32 pos, u64 sectorCount) {
    pos += kBlockSectors;
    if (sectorCount < (u64(1) << 32) && u64(pos) + kBlockSectors >= sectorCount) pos = 0;
    return pos;
}

u32 SpeedTest::measure(const Ref<Disk>& drive, std::atomic<bool>& readError) {
    readError.store(false);
    if (!drive) return 0;
    BlockDev& device = *drive;
    u64 total = 0;
    const u64 t0 = Clock::nowMs();
    Ref<PMem> buffer = PMem::create(kBufferBytes);
    if (!buffer || !device.setBuffer(buffer)) {
        log("SpeedTest: no transfer buffer for the drive");
        readError.store(true);
        (void)device.setBuffer(nullptr);  // releasing: nothing to report
        return 0;
    }
    const u64 sectorCount = device.sectorCount();
    u32 pos = 0;
    u64 elapsed = 0;
    do {
        const u32 n = device.readToBuffer(pos, kBlockSectors, 0);
        pos = nextPosition(pos, sectorCount);
        total += n;
        elapsed = Clock::nowMs() - t0;
        if (n != kBlockSectors) {
            // A drive that cannot be read is not read on: the rate covers what it gave.
            readError.store(true);
            break;
        }
    } while (elapsed < kRunMs);
    (void)device.setBuffer(nullptr);  // releasing: nothing to report
    return rate(total, elapsed);
}

u32 SpeedTest::measureParallel(const std::vector<Ref<Disk>>& drives, std::atomic<bool>& readError) {
    readError.store(false);
    if (drives.empty()) return 0;
    const u64 t0 = Clock::nowMs();
    // One buffer for all drives, a block of it for each: reads running at the same time
    // never write the same memory.
    Ref<PMem> buffer = PMem::create(u64(kBufferBytes) * drives.size());
    if (!buffer) {
        log("SpeedTest: no transfer buffer for the drives");
        readError.store(true);
        return 0;
    }
    std::vector<Ref<SpeedTestWorker>> workers;
    std::vector<Ref<Thd>> threads;
    for (const Ref<Disk>& drive : drives) {
        const u32 offset = static_cast<u32>(workers.size()) * kBufferBytes;
        workers.push_back(SpeedTestWorker::create(drive, buffer, offset, &readError));
        threads.push_back(Thd::create("SpeedTestWorker", kThreadPriority, Thd::kDefaultStack, workers.back()));
    }
    std::vector<bool> running;
    for (const Ref<Thd>& t : threads) running.push_back(t && t->start());
    const bool started = std::find(running.begin(), running.end(), false) == running.end();
    bool buffered = true;
    for (const Ref<Disk>& drive : drives) buffered = static_cast<BlockDev&>(*drive).setBuffer(buffer) && buffered;
    if (!buffered) log("SpeedTest: no transfer buffer for the drives");

    u64 elapsed = 0;
    if (started && buffered) {
        do {
            const u64 now = Clock::nowMs();
            for (const Ref<SpeedTestWorker>& w : workers) w->release();
            for (const Ref<SpeedTestWorker>& w : workers) w->waitDone();
            elapsed = now - t0;
        } while (elapsed < kRunMs);
    } else {
        if (!started) log("SpeedTest: a worker thread could not be started");
        readError.store(true);
    }
    u64 total = 0;
    for (const Ref<SpeedTestWorker>& w : workers) w->stop();
    for (size_t i = 0; i < workers.size(); ++i) {
        if (running[i]) threads[i]->join();
        total += workers[i]->sectorsRead();
    }
    // Released once per drive after every worker has ended: a drive chosen twice (two
    // of its partitions) is shared by two workers.
    for (const Ref<Disk>& drive : drives) (void)static_cast<BlockDev&>(*drive).setBuffer(nullptr);  // releasing
    return started && buffered ? rate(total, elapsed) : 0;
}

Ref<Dialog> SpeedTest::dialog() { return slot().dialog; }

void SpeedTest::hide() {
    DialogSlot& s = slot();
    if (!s.dialog) return;
    s.dialog->hide();
    s.dialog->content()->removeAll();
    s.window = nullptr;
}

void SpeedTest::waitForTests() {
    std::vector<Ref<Thd>> threads;
    {
        RunningTests& r = running();
        std::lock_guard lock(r.mutex);
        threads.swap(r.threads);
    }
    for (const Ref<Thd>& t : threads) t->join();
}

void SpeedTest::clear() {
    DialogSlot& s = slot();
    if (s.dialog) s.dialog->dispose();
    s = DialogSlot();
}
