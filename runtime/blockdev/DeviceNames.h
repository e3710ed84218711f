#pragma once
// The digits of device-service and block-device names ("IDE0", "IDE010", "AHCI0",
// "USBEHCI0BD10"): one upper-case hexadecimal digit per number, 0 to 15. The driver
// programs that publish names and the hardware scan that probes them both write the
// digits here, so the two agree for every value (not only for 0 to 9).
#include <initializer_list>
#include <string>
#include <string_view>

#include "runtime/core/Types.h"

class DeviceNames {
public:
    // The largest number one digit holds.
    static constexpr u32 kMaxDigit = 15;

    // The digit of value; '?' (a character no name may hold, so such a name is refused
    // when it is published) for a value above kMaxDigit.
    static constexpr char digit(u32 value) noexcept {
        return value <= 9 ? static_cast<char>('0' + value)
                          : value <= kMaxDigit ? static_cast<char>('A' + value - 10) : '?';
    }
    // The value of a digit; -1 for a character that is none.
    [[nodiscard]] static constexpr int value(char c) noexcept {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // prefix followed by one digit per number: name("IDE", {0, 1, 0}) is "IDE010".
    static std::string name(std::string_view prefix, std::initializer_list<u32> numbers) {
        std::string s;
        s.reserve(prefix.size() + numbers.size());
        s.append(prefix);
        for (u32 n : numbers) s.push_back(digit(n));
        return s;
    }
    // prefix followed by value in hexadecimal, as many digits as it needs:
    // numbered("W32_PHYS_BD", 26) is "W32_PHYS_BD1A" (the host's drive names).
    static std::string numbered(std::string_view prefix, u32 value) {
        std::string digits;
        do {
            digits.insert(digits.begin(), digit(value & 0xF));
            value >>= 4;
        } while (value != 0);
        return std::string(prefix) + digits;
    }
    // The name of a device service: prefix and its index ("AHCI" + 1 is "AHCI1").
    static std::string service(std::string_view prefix, u32 index) { return name(prefix, {index}); }
};
