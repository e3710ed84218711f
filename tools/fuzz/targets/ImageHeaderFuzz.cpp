// The image container header: reading any bytes, and what was read writes and reads back.
#include "engine/imaging/ImageHeader.h"
#include "engine/imaging/MemStreams.h"
#include "tools/fuzz/FuzzDevice.h"
#include "tools/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    fuzzQuietLog();
    Ref<ImageHeader> header = ImageHeader::create();
    if (!header->read(MemInStrm::create(data, u32(size)))) return 0;
    // The output has room for twice the input plus 4 KiB. A header that cannot be written ends the
    // run without a failure.
    Ref<MemOutStrm> out = MemOutStrm::create(u32(size) * 2 + 4096);
    if (!header->write(out)) return 0;
    Ref<ImageHeader> again = ImageHeader::create();
    // Only the bytes up to the write position are read back, so the unused rest of the buffer
    // cannot hide a header cut short.
    if (!again->read(MemInStrm::create(out->data(), out->position()))) fuzzFail("a written header does not read");
    if (sv(again->name()) != sv(header->name()) || sv(again->comment()) != sv(header->comment()))
        fuzzFail("header round trip changed its texts");
    return 0;
}
