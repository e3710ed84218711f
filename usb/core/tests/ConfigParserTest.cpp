/*
 * Feeds hand-built descriptor bytes to the configuration parser and checks both the return code
 * and the tables it fills. ConfigBuilder makes the well-formed sets, and raw bytes or a false
 * interface count make the damaged ones. Each parse starts from a fresh ParsedConfig, so no result
 * leaks from one case into the next. One test covers a good set, one a table of refusals by code,
 * and one every possible cut of a good set.
 */
#include <gtest/gtest.h>

#include "usb/core/ConfigParser.h"
#include "usb/core/tests/ModelHub.h"

using usbtest::ConfigBuilder;

namespace {
// Standard output is captured around the call and thrown away, which keeps the test report
// readable. Captures can't be nested, so both capture calls stay paired here.
s32 parse(const std::vector<u8>& bytes, usb::ParsedConfig& cfg) {
    testing::internal::CaptureStdout();
    const s32 r = usb::parseConfiguration(bytes.data(), static_cast<u32>(bytes.size()), cfg);
    (void)testing::internal::GetCapturedStdout();
    return r;
}
}  // namespace

// Endpoints of all interfaces share one array, so the second interface's list starts at index 2,
// after the two of the first. An address splits into direction and number: 0x81 gives direction 1,
// and 0x02 gives direction 0, number 2.
TEST(ConfigParser, ReadsInterfacesEndpointsAndClassLists) {
    const auto bytes = ConfigBuilder()
                           .interface(8, 6, 0x50, 2).endpoint(0x81, 2, 512).endpoint(0x02, 2, 512)
                           .interface(3, 1, 1, 1).classDescriptor(0x22, 63).endpoint(0x83, 3, 8, 10)
                           .finish();
    usb::ParsedConfig cfg;
    ASSERT_EQ(parse(bytes, cfg), 0);
    EXPECT_EQ(cfg.interfacesFound, 2u);
    EXPECT_EQ(cfg.endpointTotal, 3u);
    EXPECT_EQ(cfg.interfaces[0].interfaceClass, 8);
    EXPECT_EQ(cfg.interfaces[0].interfaceProtocol, 0x50);
    EXPECT_EQ(cfg.endpoints[0].direction, 1);
    EXPECT_EQ(cfg.endpoints[1].number, 2);
    EXPECT_EQ(cfg.endpoints[1].direction, 0);
    EXPECT_EQ(cfg.endpoints[1].maxPacketSize, 512);
    ASSERT_EQ(cfg.interfaces[1].classEntryCount, 1u);
    // A class entry packs the type into the top byte and the length below it: 0x22 and 63 (0x3F)
    // give 0x2200003F.
    EXPECT_EQ(cfg.interfaces[1].classEntries[0], 0x2200003Fu);
    EXPECT_EQ(cfg.interfaces[1].firstEndpoint, 2u);
    EXPECT_EQ(cfg.endpoints[2].type, 3);
    EXPECT_EQ(cfg.endpoints[2].interval, 10);
}

TEST(ConfigParser, RefusesWhatIsDamagedOrExceedsTheFixedArrays) {
    ConfigBuilder nine;
    for (int i = 0; i < 9; ++i) nine.interface(3, 0, 0, 0);
    ConfigBuilder sixteen;
    // Each interface's endpoint count is truthful, so only the total of 4 x 4 = 16 can be the
    // reason for refusal.
    for (int i = 0; i < 4; ++i) {
        sixteen.interface(0xFF, 0, 0, 4);
        for (u8 e = 0; e < 4; ++e) sixteen.endpoint(static_cast<u8>(0x81 + e), 2);
    }
    const u8 zeroLength[] = {0, 5, 0x81, 2};
    const u8 pastEnd[] = {7, 5, 0x81, 2};
    // Byte 5 claims five class entries of three bytes, which would need 6 + 15 = 21 bytes, but the
    // descriptor is 9 long and holds one.
    const u8 classTooMany[] = {9, 0x21, 0x11, 1, 0, 5, 0x22, 10, 0};
    struct Case {
        const char* what;
        std::vector<u8> bytes;
        s32 expected;
    };
    const Case cases[] = {
        {"control endpoint type", ConfigBuilder().interface(8, 6, 0x50, 1).endpoint(0x81, 0).finish(), -7},
        {"isochronous with sync bits", ConfigBuilder().interface(1, 2, 0, 1).endpoint(0x81, 5).finish(), -7},
        {"high bits of the type nibble", ConfigBuilder().interface(1, 2, 0, 1).endpoint(0x81, 9).finish(), -7},
        {"endpoint missing", ConfigBuilder().interface(8, 6, 0x50, 2).endpoint(0x81, 2).finish(), -8},
        {"endpoint beyond the declared count",
         ConfigBuilder().interface(8, 6, 0x50, 1).endpoint(0x81, 2).endpoint(0x02, 2).finish(), -8},
        {"nine interfaces", nine.finish(), -10},
        {"sixteen endpoints", sixteen.finish(), -10},
        {"endpoint number 8", ConfigBuilder().interface(8, 6, 0x50, 1).endpoint(0x88, 2).finish(), -10},
        {"zero-length descriptor", ConfigBuilder().interface(8, 6, 0x50, 1).raw(zeroLength, 4).finish(), -11},
        {"descriptor past the end", ConfigBuilder().interface(8, 6, 0x50, 1).raw(pastEnd, 4).finish(), -11},
        {"class list past its descriptor", ConfigBuilder().interface(3, 1, 1, 0).raw(classTooMany, 9).finish(), -11},
        {"no interface count", ConfigBuilder().interface(8, 6, 0x50, 0).finish(0), -4},
        {"no interface descriptor", ConfigBuilder().finish(1), -4},
        {"not a configuration", std::vector<u8>{9, 4, 9, 0, 1, 1, 0, 0, 0}, -3},
        {"shorter than its header", std::vector<u8>{9, 2, 9, 0}, -3},
    };
    for (const Case& c : cases) {
        usb::ParsedConfig cfg;
        EXPECT_EQ(parse(c.bytes, cfg), c.expected) << c.what;
        // The counts must stay within the arrays after a refusal too, since a caller may use them
        // as loop bounds.
        EXPECT_LE(cfg.interfacesFound, usb::kMaxInterfaces) << c.what;
        EXPECT_LE(cfg.endpointTotal, usb::kMaxEndpointChannels) << c.what;
    }
}

// A set that ends inside a descriptor or an interface's endpoint list fails; one that ends
// after a whole interface is read as far as it goes (bNumInterfaces is an upper bound).
TEST(ConfigParser, EveryTruncationFailsCleanlyOrEndsAtAWholeInterface) {
    const auto full = ConfigBuilder()
                          .interface(3, 1, 1, 1).classDescriptor(0x22, 63).endpoint(0x83, 3, 8, 10)
                          .interface(8, 6, 0x50, 2).endpoint(0x81, 2).endpoint(0x02, 2)
                          .finish();
    for (size_t n = 0; n < full.size(); ++n) {
        std::vector<u8> cut(full.begin(), full.begin() + static_cast<long>(n));
        usb::ParsedConfig cfg;
        const s32 r = parse(cut, cfg);
        // 34 bytes are the 9-byte header plus the first interface's 9 + 9 + 7. The header still
        // declares two interfaces and the full length, yet this cut parses.
        if (n == 34) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(cfg.interfacesFound, 1u);
        } else {
            EXPECT_NE(r, 0) << n << " bytes";
        }
    }
}
