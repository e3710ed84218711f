/*
 * Names the rows of the constant command tables, each enum ending in a count that sizes its table,
 * so a new command needs an enumerator and a row at the same position.
 */
#pragma once
// The command templates every command set copies its private blocks from.
#include "drivers/ata/AtaCommandBlock.h"

namespace ata {
// Indexes into the tables, in table order.
enum Lba28Cmd { kFlush28, kReadDma28, kReadMultiple28, kRead28, kVerify28, kWriteDma28, kWriteMultiple28,
                kWrite28, kReadNoRetry28, kWriteNoRetry28, kLba28Count };
// These eight operations stand in the same order as the first eight of Lba28Cmd, so
// AtaTransferCommands can use one operation number for either table.
enum Lba48Cmd { kFlush48, kReadDma48, kReadMultiple48, kRead48, kVerify48, kWriteDma48, kWriteMultiple48,
                kWrite48, kLba48Count };
enum DcoCmd { kDcoRestore, kDcoIdentify, kDcoSet, kDcoCount };
enum DeviceCmd { kIdentify, kIdentifyPacket, kSetFeatures, kDeviceCount };
enum InfoCmd { kDownloadMicrocode, kReadBuffer, kSeek, kSetMultiple, kWriteBuffer, kInfoCount };
enum HpaCmd { kReadNativeMax, kReadNativeMaxExt, kSetMax, kSetMaxExt, kHpaCount };

extern const AtaCommandBlock kLba28Templates[kLba28Count];
extern const AtaCommandBlock kLba48Templates[kLba48Count];
extern const AtaCommandBlock kDcoTemplates[kDcoCount];
extern const AtaCommandBlock kDeviceTemplates[kDeviceCount];
extern const AtaCommandBlock kInfoTemplates[kInfoCount];
extern const AtaCommandBlock kHpaTemplates[kHpaCount];
}  // namespace ata
