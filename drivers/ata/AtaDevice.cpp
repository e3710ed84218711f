/*
 * Stands between the command sets and a controller's executor: execute() puts this device's select
 * byte into a block and passes it on. The device's own three commands take the same path with
 * blocks held here. They share one result array, so each overwrites the registers the last one
 * returned.
 */
#include "drivers/ata/AtaDevice.h"

using namespace ata;

ATADevice::ATADevice(AtaExecutor* executor, u32 deviceNumber, u32 type)
    : executor_(executor),
      number_(deviceNumber),
      type_(type),
      select_(deviceNumber ? kSelectSlave : kSelectMaster),
      identify_(kDeviceTemplates[kIdentify]),
      identifyPacket_(kDeviceTemplates[kIdentifyPacket]),
      setFeatures_(kDeviceTemplates[kSetFeatures]) {
    identify_.result = identifyPacket_.result = setFeatures_.result = result_;
}

bool ATADevice::execute(AtaCommandBlock& block) {
    if (!executor_) return false;
    // The low four bits keep address bits 24-27 or the CHS head, the upper four come from the
    // select byte: 0x0A with select byte 0xE0 becomes 0xEA.
    block.regs[kRegDevice] = static_cast<u8>((block.regs[kRegDevice] & 0x0F) | select_);
    return executor_->execute(block);
}

bool ATADevice::identifyWith(AtaCommandBlock& block, void* buffer512) {
    block.sectorCount = 1;
    block.regs[kRegCount] = 1;
    block.data = buffer512;
    block.physical = 0;
    return execute(block);
}

bool ATADevice::identify(void* buffer512) { return identifyWith(identify_, buffer512); }
bool ATADevice::identifyPacket(void* buffer512) { return identifyWith(identifyPacket_, buffer512); }

bool ATADevice::setFeatures(u8 feature, u32 value) {
    setFeatures_.regs[kRegFeatures] = feature;
    setFeatures_.regs[kRegCount] = static_cast<u8>(value);
    setFeatures_.regs[kRegLbaLow] = static_cast<u8>(value >> 8);
    setFeatures_.regs[kRegLbaMid] = static_cast<u8>(value >> 16);
    setFeatures_.regs[kRegLbaHigh] = static_cast<u8>(value >> 24);
    return execute(setFeatures_);
}

void ATADevice::setLbaMode(bool on) {
    // Turns master 0xA0 into 0xE0 and back.
    select_ = static_cast<u8>(on ? (select_ | kSelectLba) : (select_ & ~kSelectLba));
}
