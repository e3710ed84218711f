#pragma once
// Resizing the value of an attribute of the driver: a resident value grows and shrinks in
// place until it would crowd the record, then it becomes non-resident with whole clusters
// from the cluster bitmap. The initialized size never grows here: bytes between it and
// the data size read as zeros until they are written.
#include "filesystems/ntfs/DataAttribute.h"

// Resizes the value of attr to size bytes (attr may be replaced by a new copy made with
// context); answers the resulting data size, which is the old one when the clusters
// could not be had. mftZone: the clusters are for the MFT's own $DATA.
[[nodiscard]] u64 resizeAttributeValue(Ref<DataAttribute>& attr, u64 size, bool mftZone, const VolumeContext& context);
// A resident attribute's copy with its value length set to size (new bytes zero).
[[nodiscard]] Ref<DataAttribute> withResidentValueLength(const DataAttribute& attr, u32 size, const VolumeContext& context);
