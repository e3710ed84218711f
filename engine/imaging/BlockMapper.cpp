/*
 * Builds constant mappers; a displacement of 2^64 - 8 shifts by -8.
 */
#include "engine/imaging/BlockMapper.h"

Ref<BlockMapper> ConstBlockMapper::create(u64 displacement) {
    return Ref<BlockMapper>(new ConstBlockMapper(displacement));
}
