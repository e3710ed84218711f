/*
 * Halves a refused size until an allocation succeeds: 12 tries 12, 6, 3, 1.
 */
#include "engine/BlockBuffer.h"

[[nodiscard]] Ref<PMem> allocatePMem(u32 size) {
    for (; size != 0; size /= 2)
        if (Ref<PMem> p = PMem::create(size)) return p;
    return nullptr;
}
