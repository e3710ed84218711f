/*
 * Keeps callers apart from CopierMultImpl, to which create passes straight through; Fanvor's copy
 * operations carry nothing over.
 */
#include "fanvor/CopierMult.h"

#include "fanvor/CopierMultImpl.h"

Ref<CopierMult> CopierMult::create(Ref<BlockDev> source, const Ref<BlockDev>* targets, u32 count) {
    return CopierMultImpl::create(std::move(source), targets, count);
}

Fanvor::Fanvor() = default;
Fanvor::Fanvor(const Fanvor&) : Object() {}
Fanvor::~Fanvor() = default;
Fanvor& Fanvor::operator=(const Fanvor&) { return *this; }
