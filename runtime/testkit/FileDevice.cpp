/*
 * Opens an image file as a block device, passing on sector size and access mode and keeping
 * FileBlockDev's other defaults.
 */
#include "runtime/testkit/FileDevice.h"

#include "runtime/blockdev/FileBlockDev.h"

namespace testkit {

Ref<BlockDev> fileDevice(const std::string& image, u32 sectorSize, bool readOnly) {
    FileBlockDev::Settings s;
    s.sectorSize = sectorSize;
    s.readOnly = readOnly;
    return FileBlockDev::open(image, s);
}

}  // namespace testkit
