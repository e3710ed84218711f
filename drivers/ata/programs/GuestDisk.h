#pragma once
// What the driver programs' QEMU checks share: the pattern of the disks the host makes
// and the guest compares (seed 0) or the guest writes and the host compares (seed 1),
// the image helpers the host runs around the boot, and the guest's check lines.
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/core/Clock.h"
#include "runtime/ipc/DeviceService.h"

namespace guestdisk {
inline u8 pattern(u64 lba, u32 i, u32 seed) { return static_cast<u8>(lba * 131 + i * 7 + (lba >> 8) + seed); }

inline void fill(u8* p, u64 lba, u32 count, u32 seed) {
    for (u32 s = 0; s < count; ++s)
        for (u32 i = 0; i < 512; ++i) p[size_t(s) * 512 + i] = pattern(lba + s, i, seed);
}

inline bool matches(const u8* p, u64 lba, u32 count, u32 seed) {
    for (u32 s = 0; s < count; ++s)
        for (u32 i = 0; i < 512; ++i)
            if (p[size_t(s) * 512 + i] != pattern(lba + s, i, seed)) return false;
    return true;
}

// Host: the pattern disk of seed 0.
inline int makeImage(const char* path, u64 sectors) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return 1;
    std::vector<u8> buf(512 * 256);
    for (u64 lba = 0; lba < sectors; lba += 256) {
        fill(buf.data(), lba, 256, 0);
        if (std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) {
            std::fclose(f);
            return 1;
        }
    }
    return std::fclose(f) == 0 ? 0 : 1;
}

// Host: every sector of the disk the guest wrote holds the pattern of seed 1.
inline int verifyImage(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return 1;
    std::vector<u8> buf(512);
    u64 lba = 0;
    while (std::fread(buf.data(), 1, 512, f) == 512) {
        if (!matches(buf.data(), lba, 1, 1)) {
            std::printf("FAIL host: sector %llu of %s differs\n", static_cast<unsigned long long>(lba), path);
            std::fclose(f);
            return 1;
        }
        ++lba;
    }
    std::fclose(f);
    std::printf("PASS host: %s holds what the guest wrote (%llu sectors)\n", path, static_cast<unsigned long long>(lba));
    return 0;
}

// The guest's check lines and their totals.
class Checks {
public:
    void check(bool ok, const char* name, const std::string& detail = {}) {
        std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", name, detail.empty() ? "" : ": ", detail.c_str());
        ++(ok ? passed_ : failed_);
    }
    int finish() const {
        std::printf("%d passed, %d failed\n", passed_, failed_);
        return failed_ ? 1 : 0;
    }

private:
    int passed_ = 0, failed_ = 0;
};

// Waits until the device service of name is engaged.
inline bool waitReady(const char* name, u64 ms) {
    const u64 end = Clock::nowMs() + ms;
    while (Clock::nowMs() < end) {
        if (Ref<DeviceClient> c = DeviceClient::create(name)) return c->wait(end - Clock::nowMs());
        Clock::sleepMs(20);
    }
    return false;
}
}  // namespace guestdisk
