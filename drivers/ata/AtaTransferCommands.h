#pragma once
// The transfer commands of a drive, with 28-bit (ATACmdLBA28) or 48-bit (ATACmdLBA48)
// addressing. Each set holds private copies of its command blocks.
#include "drivers/ata/AtaDriveInfo.h"

class AtaTransferCommands : public virtual Object {
public:
    [[nodiscard]] bool flush();
    [[nodiscard]] bool readDma(u64 lba, u32 count, u32 physical);
    [[nodiscard]] bool readMultiple(u64 lba, u32 count, void* buffer);
    [[nodiscard]] bool read(u64 lba, u32 count, void* buffer);
    [[nodiscard]] bool verify(u64 lba, u32 count);
    [[nodiscard]] bool writeDma(u64 lba, u32 count, u32 physical);
    [[nodiscard]] bool writeMultiple(u64 lba, u32 count, const void* buffer);
    [[nodiscard]] bool write(u64 lba, u32 count, const void* buffer);

    const Ref<ATADriveInfo>& driveInfo() const noexcept { return info_; }
    // The block the last operation of that table index ran (for tests and logs).
    const AtaCommandBlock& block(u32 index) const { return blocks_[index]; }

protected:
    AtaTransferCommands(Ref<ATADriveInfo> info, const AtaCommandBlock* templates, u32 count);
    // Puts count and lba into the block's registers in this set's addressing.
    virtual void address(AtaCommandBlock& block, u64 lba, u32 count) const = 0;
    // Table indexes of the eight operations, in operation order.
    virtual u32 index(u32 operation) const { return operation; }

private:
    enum Op : u32 { kFlush, kReadDma, kReadMultiple, kRead, kVerify, kWriteDma, kWriteMultiple, kWrite };
    bool run(u32 op, u64 lba, u32 count, void* data, u32 physical);

    Ref<ATADriveInfo> info_;
    AtaCommandBlock blocks_[ata::kLba28Count];
    u8 result_[ata::kRegisterCount] = {};
};

class ATACmdLBA28 : public AtaTransferCommands {
public:
    explicit ATACmdLBA28(Ref<ATADriveInfo> info);

protected:
    void address(AtaCommandBlock& block, u64 lba, u32 count) const override;
};

class ATACmdLBA48 : public AtaTransferCommands {
public:
    explicit ATACmdLBA48(Ref<ATADriveInfo> info);

protected:
    void address(AtaCommandBlock& block, u64 lba, u32 count) const override;
};

// The register bytes of an address image (28-bit LBA or CHS) and a 48-bit address.
namespace ata {
void putAddress28(AtaCommandBlock& block, u32 image);
void putAddress48(AtaCommandBlock& block, u64 lba);
}  // namespace ata
