#pragma once
// Small transfers of metadata (MFT records, index blocks, bitmap windows) straight through
// an attribute's runs, a few clusters at a time, instead of through the general
// DataAttribute transfer and its large window. Bytes at and behind the initialized size
// read as zeros. Resident and compressed attributes go through DataAttribute itself.
#include "filesystems/ntfs/DataAttribute.h"

// Bytes moved (less than length at the end of the allocation or on a failed transfer).
[[nodiscard]] u64 readAttribute(DataAttribute& attr, u64 position, u64 length, u8* out);
[[nodiscard]] u64 writeAttribute(DataAttribute& attr, u64 position, u64 length, const u8* in);
