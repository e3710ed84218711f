#pragma once
// A small file-backed device for the tests and the test helper program: sectors of a
// host file, chosen identity strings, option flags and limits, an IDENTIFY block, and
// an optional bad sector that ends every transfer reaching it.
#include <mutex>
#include <string>

#include "runtime/ipc/BlockDevice.h"

struct FileDiskSpec {
    std::string path;
    u32 maxTransfer = 100;
    u64 badSector = ~u64(0);  // transfers stop before this sector
    bool identify = true;
    u32 options = 0x70F;
    u32 supported = 0x10E;
    u32 cacheSize = 0x10000;
    u32 auxFlag = 0;
    const char* texts[8] = {"TEST #0", "Primary", "Master", nullptr, "Test Disk", "SN42", "", "1.0"};
};

class FileDisk : public BlockDevice {
public:
    static Ref<FileDisk> open(const FileDiskSpec& spec);
    ~FileDisk() override;

    u32 sectorSize() override { return 512; }
    u64 sectorCount() override { return sectors_; }
    u32 readToBuffer(u64 lba, u32 count, u32 offset) override;
    u32 read(u64 lba, u32 count, void* dst) override;
    u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override;
    u32 write(u64 lba, u32 count, const void* src) override;
    bool setBuffer(Ref<PMem> buffer) override;
    Ref<String> controllerText() override { return text(0); }
    Ref<String> channelText() override { return text(1); }
    Ref<String> deviceText() override { return text(2); }
    Ref<String> unitText() override { return text(3); }
    Ref<String> model() override { return text(4); }
    Ref<String> serial() override { return text(5); }
    Ref<String> vendor() override { return text(6); }
    Ref<String> revision() override { return text(7); }
    u32 supportedOptions() override { return spec_.supported; }
    u32 options() override { return options_; }
    u32 setOptions(u32 requested) override { return options_ = requested; }
    u32 cacheSize() override { return spec_.cacheSize; }
    u32 auxFlag() override { return spec_.auxFlag; }
    u32 maxTransfer() override { return spec_.maxTransfer; }

    // The IDENTIFY block this device answers: "IDENTIFY" then bytes 8.. = index & 0xFF.
    static void identifyBlock(u8* block512);

private:
    FileDisk(const FileDiskSpec& spec, int fd, u64 sectors)
        : spec_(spec), fd_(fd), sectors_(sectors), options_(spec.options) {}
    Ref<String> text(int i) { return spec_.texts[i] ? String::create(spec_.texts[i]) : nullptr; }
    u32 usable(u64 lba, u32 count);

    FileDiskSpec spec_;
    int fd_;
    u64 sectors_;
    u32 options_;
    std::mutex mutex_;
    Ref<PMem> buffer_;
};
