/*
 * Writes a filter's data as its four-byte tag and answers each request for a zlib stream with
 * null.
 */
#include "engine/imaging/StreamFilter.h"

#include "engine/base/Logger.h"
#include "runtime/core/Mem.h"

bool StreamFilter::write(const Ref<OutStrm>& out) {
    u8 b[4];
    putLe32(b, tag());
    return out && out->write(b, sizeof b) == sizeof b;
}

Ref<InFilterBase> ZlibFilter::createStream(const Ref<InFilterBase>&) {
    Logger::line(kLogError, "ZLib support disabled");
    return nullptr;
}
