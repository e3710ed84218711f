#pragma once
// Which class driver serves an interface: the tables of "usb.inf" (vendor/product pairs
// and class/protocol/subclass triples bound to plug-in names) and the plug-in start.
#include <vector>

#include "runtime/io/IniFile.h"
#include "usb/core/UsbInterfaces.h"

class USBDriverLoader : public virtual Object {
public:
    virtual u32 loadDriver(Ref<USBDeviceInt> device, u32 interfaceIndex, void* classDescriptor,
                           u32 classDescriptorLength, u32 identifier, u32 classWord) = 0;
};

class USBDriverDatabase : public USBDriverLoader {
public:
    struct Entry {
        u32 value;
        u32 mask;
        Ref<String> library;
    };
    static constexpr u32 kNoDriver = 1000;
    static constexpr u32 kHubNotStarted = 100;

    // The one database of the program, read from "usb.inf" on the first call.
    static Ref<USBDriverDatabase> instance();
    // A database over the given file's tables (a null file gives empty tables).
    static Ref<USBDriverDatabase> fromIni(const Ref<IniFile>& ini);

    u32 loadDriver(Ref<USBDeviceInt> device, u32 interfaceIndex, void* classDescriptor, u32 classDescriptorLength,
                   u32 identifier, u32 classWord) override;
    // The library for this device and interface, or null: a CLASS match wins over a PV one.
    Ref<String> find(u32 identifier, u32 classWord) const;

    const std::vector<Entry>& pvTable() const noexcept { return pv_; }
    const std::vector<Entry>& classTable() const noexcept { return class_; }

private:
    USBDriverDatabase() = default;
    std::vector<Entry> pv_, class_;
};

