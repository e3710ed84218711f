#pragma once
// Reads and writes one field of an on-disk layout in a byte buffer, through the layout's
// structure: loadField(attribute, &ntfs::AttributeHeader::length). The field's type gives
// the width; the bytes are little-endian, like the host (runtime/core/Mem.h checks it).
// The buffer needs to hold only the bytes up to the field's end, not the whole structure.
#include <concepts>
#include <type_traits>

#include "runtime/core/Mem.h"

template <class Field>
concept LayoutScalar = std::is_arithmetic_v<Field>;

// Byte offset of a member inside its layout; a constant once inlined.
template <class Layout, LayoutScalar Field>
[[nodiscard]] inline size_t layoutOffset(Field Layout::*member) noexcept {
    static_assert(std::is_standard_layout_v<Layout> && std::is_trivially_copyable_v<Layout>);
    const Layout probe{};
    return size_t(reinterpret_cast<const u8*>(&(probe.*member)) - reinterpret_cast<const u8*>(&probe));
}

template <class Layout, LayoutScalar Field>
[[nodiscard]] inline Field loadField(const void* base, Field Layout::*member) noexcept {
    Field v;
    Mem::copy(&v, static_cast<const u8*>(base) + layoutOffset(member), sizeof v);
    return v;
}

template <class Layout, LayoutScalar Field>
inline void storeField(void* base, Field Layout::*member, std::type_identity_t<Field> v) noexcept {
    Mem::copy(static_cast<u8*>(base) + layoutOffset(member), &v, sizeof v);
}
