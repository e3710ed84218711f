/*
 * Attaches the imaging log and adjusts the log level even when attaching fails; the result covers
 * attaching only.
 */
#include "engine/imaging/ImagingLog.h"

#include <algorithm>

#include "engine/base/LogTee.h"
#include "engine/base/Logger.h"

[[nodiscard]] bool openImagingLog() {
    const bool attached = attachLogFile(kImagingLogName, kImagingLogMaxBytes);
    Logger::setLevel(std::max<u32>(Logger::level(), kLogWarning));
    return attached;
}
