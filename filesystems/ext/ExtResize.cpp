// Starting the outside resizer and following its progress channel.
#include <algorithm>
#include <string>

#include "engine/base/Logger.h"
#include "filesystems/ext/EXT2FileSystem.h"
#include "filesystems/ext/ResizeProgress.h"
#include "filesystems/ext/ResizerProtocol.h"
#include "runtime/core/Clock.h"
#include "runtime/ipc/Binary.h"
#include "runtime/ipc/Chn.h"
#include "runtime/ipc/Msg.h"

namespace {

constexpr u64 kChannelPatienceMs = 30000;  // a running resizer opens its channel at once
// Granted twice at most: once for a normal end, once more after the kill.
constexpr u64 kEndPatienceMs = 10000;
constexpr u64 kPollMs = 500;

// The resizer's channel, waited for as long as the program runs (within a bound).
[[nodiscard]] Ref<ChnClient> connectToResizer(const Binary& program) {
    // The name depends on the process id, so the program must have been started first.
    const std::string name = resizerChannelName(program.pid());
    const u64 deadline = Clock::nowMs() + kChannelPatienceMs;
    while (program.isRunning() && Clock::nowMs() < deadline)
        if (Ref<ChnClient> c = ChnClient::connect(name, 200)) return c;
    // One last try without waiting catches a channel that opened just as the loop ended.
    return ChnClient::connect(name, 0);
}

// Follows the progress until the finished word; its result, or kResizerResizeFailed when
// the channel broke before.
[[nodiscard]] u32 followProgress(ChnClient& client, u32* progressDone, u32 total) {
    for (;;) {
        Ref<OutMsg> request = OutMsg::create();
        request->setCode(0);
        Ref<InMsg> reply = client.call(request);
        if (!reply) return kResizerResizeFailed;
        const u32 word = reply->code();
        // Capped at 100 so that the stored value cannot exceed the total.
        const u32 percent = std::min<u32>(word & kResizerPercentMask, 100);
        storeProgress(progressDone, u32(u64(percent) * total / 100));
        // The result sits in the bits above the shift and is read only once the finished bit is
        // set; the progress has been stored by then.
        if (word & kResizerFinished) return word >> kResizerResultShift;
        Clock::sleepMs(kPollMs);
    }
}

}  // namespace

bool EXT2FileSystem::runResize2fs(u64 newSectors, u32* progressDone, u32* progressTotal, Ref<String> deviceName,
                                  u64 offsetSectors) {
    if (!deviceName) return false;
    const Ref<String> args[] = {deviceName, String::fromU64(newSectors), str("offset=" + std::to_string(offsetSectors))};
    Logger::line(kLogInfo, "Calling resize2fs ", args[0], ' ', args[1], ' ', args[2]);
    Ref<Binary> program = Binary::create(kResizerProgram, kResizerPriority, args, 3);
    if (!program) {
        Logger::line(kLogError, "Couldn't start ", kResizerProgram);
        return false;
    }
    // Progress is counted in these units, not always in sectors. At the cap, 42949672 * 100 =
    // 4294967200 still fits 32 bits.
    const u32 total = u32(std::min<u64>(newSectors, kMaxProgressTotal));
    storeProgress(progressTotal, total);
    storeProgress(progressDone, 0);
    // Stays in force when no channel opens, so a clean exit of the program alone does not count as
    // success.
    u32 result = kResizerResizeFailed;
    if (Ref<ChnClient> client = connectToResizer(*program)) {
        result = followProgress(*client, progressDone, total);
        client->close();
    } else {
        Logger::line(kLogError, kResizerProgram, " opened no progress channel");
    }
    // Waited for even without a channel, so the resizer is not left working on the device
    // unattended.
    if (!program->wait(kEndPatienceMs)) {
        Logger::line(kLogError, kResizerProgram, " did not end; stopping it");
        program->kill();
        program->wait(kEndPatienceMs);
        // Overrides a success already reported over the channel.
        result = kResizerResizeFailed;
    }
    Logger::line(kLogInfo, "Call result: ", result);
    if (result != kResizerOk) return false;
    // The last percentage received may have been below 100.
    storeProgress(progressDone, total);
    return true;
}
