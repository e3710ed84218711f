#include "engine/imaging/ImagingLog.h"

#include <algorithm>

#include "engine/base/Logger.h"
#include "engine/base/LogFileTee.h"

[[nodiscard]] bool openImagingLog() {
    const bool attached = attachLogFile(kImagingLogName, kImagingLogMaxBytes);
    Logger::setLevel(std::max<u32>(Logger::level(), kLogWarning));
    return attached;
}
