/*
 * Checks how the driver tables map a device to a library name and what loading that library
 * returns. Ini text is parsed into two tables, [PV] keyed by vendor and product and [CLASS] keyed
 * by class, protocol and subclass, and a lookup passes both packed words. The loader test
 * continues through loadDriver() with a real plug-in and with names that cannot serve as one. The
 * last test looks at the symbols of the built shared library.
 */
#include <dlfcn.h>

#include "usb/core/UsbDriverDatabase.h"
#include "usb/core/tests/UsbFixture.h"

namespace {
Ref<USBDriverDatabase> db(const char* text) { return USBDriverDatabase::fromIni(IniFile::parse(text)); }
std::string lib(const Ref<USBDriverDatabase>& d, u32 identifier, u32 classWord) {
    return std::string(sv(d->find(identifier, classWord)));
}
constexpr u32 kStorage = 0x085006;  // class 8, protocol 0x50, subclass 6
}  // namespace

TEST(UsbDriverDatabase, ProductMatchThenClassWithMasksClassWinning) {
    auto d = db("[PV]\n1234:5678=pv.exact\n[CLASS]\n08:50:06=svc.storage extra words\n03:*:01=svc.hid\n*:*:*=svc.any\n");
    struct Case {
        u32 identifier, classWord;
        const char* expected;
    };
    // In 0x030201 the protocol 02 falls under the star of 03:*:01 and the subclass 01 matches. In
    // 0x030202 the subclass differs, so the lookup goes on to *:*:*.
    const Case cases[] = {
        {0x12345678, kStorage, "svc.storage"},    // both match: the class entry wins, first word only
        {0x12345678, 0xFF0000, "svc.any"},        // *:*:* takes any interface
        {0x1234567A, 0x030201, "svc.hid"},        // protocol masked
        {0x1234567A, 0x030202, "svc.any"},
    };
    for (const Case& c : cases) EXPECT_EQ(lib(d, c.identifier, c.classWord), c.expected) << std::hex << c.classWord;
    auto pvOnly = db("[PV]\n1234:5678=pv.exact more\n");
    EXPECT_EQ(lib(pvOnly, 0x12345678, kStorage), "pv.exact more");  // a PV value is used whole
    EXPECT_EQ(lib(pvOnly, 0x12345679, kStorage), "");
}

TEST(UsbDriverDatabase, KeylessLinesBindToTheNextLibraryInOrder) {
    // The first two lines have no library and wait for the next one named, svc.a, which gives
    // three entries for it. Spaces around the numbers do not matter.
    auto d = db("[PV]\n=1234:0001\n= 1234 : 0002 \n1234:0003=svc.a\n1234:0003=svc.dup\n=1234:0004\n"
                "[CLASS]\n=08:*:*\n09:00:*=svc.b\nzz:1:1=svc.bad\n08:50=svc.short\n");
    ASSERT_EQ(d->pvTable().size(), 4u);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(d->pvTable()[i].value, 0x12340001u + i);
        EXPECT_EQ(sv(d->pvTable()[i].library), "svc.a");
    }
    EXPECT_EQ(sv(d->pvTable()[3].library), "svc.dup");  // duplicates kept, the first one matches
    EXPECT_EQ(lib(d, 0x12340003, 0), "svc.a");
    EXPECT_EQ(lib(d, 0x12340004, 0), "");  // collected at the end of the section: dropped
    // zz is not a hexadecimal number, and 08:50 has two parts where three are needed.
    ASSERT_EQ(d->classTable().size(), 2u);  // malformed identifiers skipped
    EXPECT_EQ(d->classTable()[0].value, 0x080000u);
    // Set bits in the mask are the ones a comparison ignores: 08:*:* keeps the class byte and
    // masks the lower two.
    EXPECT_EQ(d->classTable()[0].mask, 0x00FFFFu);
    EXPECT_EQ(sv(d->classTable()[1].library), "svc.b");
}

class UsbLoaderTest : public UsbTest {};

TEST_F(UsbLoaderTest, ResultsOfTheLoader) {
    scriptStick();
    Ref<USBDeviceInt> dev = newDevice();
    auto d = db("[CLASS]\n08:50:06=usb_test_driver\n08:50:05=no_such_driver\n08:50:04=lib.usbstack\n09:*:*=svc.hubs\n");
    struct Case {
        u32 classWord;
        u32 hubLevel;
        u32 expected;
        const char* line;
    };
    // 4660:22136 in the log is 0x1234:0x5678 in decimal. Class word 0x090000 gives 100 although
    // 09:*:* is in the table, so the table is not used for it; 0x090100 does reach svc.hubs, which
    // cannot be loaded.
    const Case cases[] = {
        {kStorage, 0, 41, ".\\lib.usbstack.driver : 368"},  // the plug-in's own answer (interface 1)
        {0x085005, 0, 1000, "Could not load driver for device: no_such_driver"},
        {0x085004, 0, 1000, "Invalid device driver loaded: lib.usbstack"},
        {0x070000, 0, 1000, "Could not find a driver for device 4660:22136 - 7/0/0"},
        {0x090000, 0, 100, "HUBLEVEL = 0"},   // hubs are the library's own (no hub driver here)
        {0x090100, 0, 1000, "lib = svc.hubs"},  // a high-speed hub's alternate protocol goes to the tables
        {0x090000, 7, 100, ""},
    };
    for (const Case& c : cases) {
        hub_->level = c.hubLevel;
        testing::internal::CaptureStdout();
        const u32 r = d->loadDriver(dev, 1, nullptr, 0, 0x12345678, c.classWord);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.expected) << std::hex << c.classWord;
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
}

TEST(UsbLibrary, ExportsOnlyItsMarkedApi) {
    void* h = dlopen(USBSTACK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    // These are mangled names that encode the parameter types. They have to follow a change of
    // signature, or the two checks for null below would pass without testing anything.
    EXPECT_NE(dlsym(h, "_ZN14USBDeviceClass6createE3RefI9USBHubIntEhj"), nullptr);
    EXPECT_EQ(dlsym(h, "_ZN9USBDevice4initEhhhj"), nullptr);
    EXPECT_EQ(dlsym(h, "_ZN3usb18parseConfigurationEPKhjRNS_12ParsedConfigE"), nullptr);
    dlclose(h);
}
