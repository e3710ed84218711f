/*
 * Brings a USB device from its default address to running drivers and tears it down again. init()
 * probes the control channel, sets the address, reads and parses the configuration, builds one
 * channel per endpoint, reads the identity and then offers each interface to the driver loader.
 * The standard requests all pass through control(), and the descriptor bytes read on the way feed
 * a running hash by which a known device can be recognised. Slot 0 of channels_ is the control
 * channel; data channels follow from slot 1.
 */
#include "usb/core/UsbDevice.h"

#include <cstring>
#include <string>

#include "usb/core/UsbChannel.h"
#include "usb/core/UsbDescriptors.h"
#include "usb/core/UsbDriverDatabase.h"
#include "usb/core/UsbHub.h"
#include "usb/core/UsbLog.h"

using usb::logLine;

// The controller type decides the size of the transfer-descriptor memory, 0x5000 bytes for UHCI
// and 0x1000 for OHCI and EHCI. The same size is used later for each interface's block. Any other
// type gives null.
Ref<USBDeviceInt> USBDeviceClass::create(Ref<USBHubInt> hub, u8 port, u32 flags) {
    if (!hub) return nullptr;
    const std::string_view type = sv(hub->controllerType());
    u32 tdSize = 0;
    if (type == "UHCI") tdSize = 0x5000;
    else if (type == "OHCI" || type == "EHCI") tdSize = 0x1000;
    else return nullptr;
    return Ref<USBDeviceInt>(new USBDevice(std::move(hub), tdSize, port, flags));
}

USBDevice::USBDevice(Ref<USBHubInt> hub, u32 tdSize, u8 port, u32 flags)
    : port_(port), flags_(flags), tdSize_(tdSize), hub_(std::move(hub)), tdMemory_(PMem::create(tdSize, false, 4096)) {
    // Starting at 0 makes a wait block until the endpoint is signalled.
    for (auto& s : semaphores_) s = Sem::create(0);
}

USBDevice::~USBDevice() { logLine("DEVICE REMOVED"); }

// Continues from the hash passed in, so successive blocks chain and their order matters. The
// multiplier is forced odd so that no byte wipes out earlier state. From 10, the bytes 3 and 4
// give 10 * 3 + 1 = 31, then 31 * 5 + 0 = 155. A zero byte leaves the hash unchanged, and overflow
// wraps.
u32 USBDevice::hashBytes(u32 hash, const u8* data, u32 length) {
    for (u32 i = 0; i < length; ++i) hash = hash * (data[i] | 1u) + (data[i] & 1u);
    return hash;
}

Ref<USBChannelInt> USBDevice::channel(u8 index) { return index < kChannels ? channels_[index] : nullptr; }

void USBDevice::signalEndpoint(u32 endpoint) {
    if (slotValid(endpoint)) semaphores_[endpoint]->post();
}
bool USBDevice::waitEndpoint(u32 endpoint, u32 milliseconds) {
    return slotValid(endpoint) && semaphores_[endpoint]->wait(milliseconds);
}
void USBDevice::setEndpointWaiting(u32 endpoint, u8 flag) {
    if (slotValid(endpoint)) endpointWaiting_[endpoint].store(flag);
}
u8 USBDevice::endpointWaiting(u32 endpoint) { return slotValid(endpoint) ? endpointWaiting_[endpoint].load() : 0; }

void USBDevice::setService(u32 index, Ref<Object> service) {
    if (index < kServices) services_[index] = std::move(service);
}

// Endpoint 0 uses the device's own block; the other channels share the block of their interface.
// Null until init() has allocated that block, which tdPhysical() turns into 0.
Ref<PMem> USBDevice::tdBlock(const Ref<USBChannelInt>& channel) {
    if (!channel) return nullptr;
    if (channel->endpointNumber() == 0) return tdMemory_;
    const u8 i = channel->interfaceIndex();
    return i < kChannels ? interfaceTdMemory_[i] : nullptr;
}
u32 USBDevice::tdPhysical(Ref<USBChannelInt> channel) {
    Ref<PMem> m = tdBlock(channel);
    return m ? static_cast<u32>(m->physical()) : 0;
}
void* USBDevice::tdVirtual(Ref<USBChannelInt> channel) {
    Ref<PMem> m = tdBlock(channel);
    return m ? m->address() : nullptr;
}

void USBDevice::activateChannels() {
    // The bound is inclusive because slot 0 is the control channel: with a channelCount_ of 2,
    // slots 0, 1 and 2 are visited.
    for (u32 i = 0; i <= channelCount_ && i < kChannels; ++i)
        if (channels_[i]) channels_[i]->activate();
}

// Channels are deactivated before waiters are woken, so that a woken thread which tries another
// transfer gets kGone instead of starting it. With deactivate 0 this only wakes the waiters.
void USBDevice::releaseServices(u8 deactivate) {
    if (deactivate) {
        for (u32 i = 0; i <= channelCount_ && i < kChannels; ++i)
            if (channels_[i]) channels_[i]->deactivate();
    }
    for (u32 e = 0; e < kSlots; ++e) {
        // The exchange reads and clears the flag in one step, so one waiting mark leads to one
        // post even if two threads get here together.
        if (endpointWaiting_[e].exchange(0)) {
            logLine("Signalling processing");
            semaphores_[e]->post();
        }
    }
    // Clearing driverAttached_ at the end keeps a second call from shutting the services down
    // again.
    if (driverAttached_ && deactivate) {
        for (auto& s : services_) {
            if (!s) continue;
            logLine("RELEASE SERVICES");
            // Services without a shutdown interface are simply released.
            if (auto* svc = dynamic_cast<USBServiceShutdown*>(s.get())) svc->shutdown();
            s.reset();
        }
        driverAttached_ = 0;
    }
}

// Needed before init() is run again on the same object: buildChannels() appends after
// channelCount_, which init() does not zero. The channels themselves are dropped by init().
void USBDevice::resetState() {
    address_ = 0;
    channelCount_ = 0;
    std::memset(endpointCount_, 0, sizeof endpointCount_);
}

s32 USBDevice::control(u8 type, u8 request, u16 value, u16 index, const Ref<PMem>& buffer, u16 length, bool out) {
    Ref<USBChannelInt> ch = channels_[0];
    Ref<USBControlInt> ctl = ch ? ch->asControl() : nullptr;
    if (!ctl) return usbresult::kGone;
    // All checks come before request(), because from there on the locks are held until the
    // transfer call releases them; no return may be placed between the two.
    if (buffer && length > buffer->size()) return usbresult::kNoMemory;
    ctl->request(type, request, value, index, length);
    const u32 phys = buffer && length ? static_cast<u32>(buffer->physical()) : 0;
    return out ? ch->transferOut(phys, length) : ch->transferIn(phys, length);
}

// The buffer is cleared before control() checks the size, so the caller must make sure that it
// exists and holds length bytes. The recipient goes into the low bits of the request type: 1, an
// interface, gives 0x81.
s32 USBDevice::readDescriptor(u16 value, u16 index, const Ref<PMem>& buffer, u16 length, u8 recipient) {
    std::memset(buffer->address(), 0, length);
    return control(static_cast<u8>(0x80 | recipient), 6, value, index, buffer, length);
}

// Address 0 is refused because it is the default that unconfigured devices answer to. The pause
// gives the device time to switch over, and address_ changes only once the request has succeeded.
bool USBDevice::setAddress(u8 address) {
    if (address == 0) return false;
    const s32 r = control(0x00, 5, address, 0, nullptr, 0);
    Thd::sleep(2);
    if (r != 0) return false;
    address_ = address;
    return true;
}

// Returns 0 when the hash matches, 1 to 7 for the step that failed, and otherwise the result of
// startDrivers(). The order matters: the control channel must work before an address can be set,
// and the configuration must be parsed before its value can be selected.
u32 USBDevice::init(u8 address, u8 hubPort, u8 hubAddress, u32 expectedHash) {
    logLine("HUB: " + std::to_string(hubAddress) + " PORT: " + std::to_string(hubPort));
    hubAddress_ = hubAddress;
    hubPort_ = hubPort;
    if (!tdMemory_) {
        logLine("NO MEMORY FOR CONTROL CHANNEL TD");
        return 7;
    }
    configHash_ = kHashSeed;
    for (auto& c : channels_) c.reset();
    channels_[0] = USBControlChannel::create(Ref<USBDeviceInt>(this));
    address_ = 0;
    if (!channels_[0]->asControl()->probeDevice()) {
        logLine("CANNOT INITIATE CONTROL CHANNEL");
        return 1;
    }
    if (!setAddress(address)) {
        logLine("CANNOT SET ADDRESS OF USB DEVICE TO " + std::to_string(address));
        return 2;
    }
    if (!channels_[0]->asControl()->activateInSchedule()) return 3;
    if (readConfiguration() < 0) {
        logLine("INVALID USB CONFIGURATION DESCRIPTOR RECEIVED");
        return 4;
    }
    if (control(0x00, 9, config_.configurationValue, 0, nullptr, 0) != 0) {
        logLine("CANNOT SET CONFIGURATION OF USB DEVICE TO " + std::to_string(config_.configurationValue));
        return 5;
    }
    // A failed identity does not stop the device. The IDs become 0xFFFF and drivers can still be
    // chosen by interface class.
    if (readIdentity() < 0) {
        serial_ = product_ = manufacturer_ = nullptr;
        productId_ = vendorId_ = 0xFFFF;
    }
    printFindings();
    // Drivers may use the channels as soon as they are loaded, so each interface gets its
    // descriptor memory first.
    for (u32 i = 0; i < config_.interfacesFound; ++i) {
        interfaceTdMemory_[i] = PMem::create(tdSize_, false, 4096);
        if (!interfaceTdMemory_[i]) {
            logLine("NO MORE SHARED MEMORY FOR CHANNEL TDs");
            return 6;
        }
    }
    // A match means the caller already knows this device, so no driver is loaded here. The hash
    // covers the configuration set, the device descriptor and the strings read, but not class
    // descriptors.
    if (configHash() == expectedHash) {
        logLine("HASH MATCHES, CONTINUING");
        return 0;
    }
    logLine("NO MATCH, CALLING CREATESERVICES");
    return startDrivers();
}

s32 USBDevice::readConfiguration() {
    Ref<PMem> buf = PMem::create(usb::kConfigBufferBytes, false, 4096);
    if (!buf) return usbresult::kNoMemory;
    // Two reads: four bytes to learn the total length, then the whole set. Both are hashed, so the
    // first four bytes count twice; changing that would change every hash.
    if (readDescriptor(0x0200, 0, buf, 4) != 4) return -2;
    configHash_ = hashBytes(configHash_, buf->address(), 4);
    u16 total;
    std::memcpy(&total, buf->address() + offsetof(usb::ConfigurationDescriptor, wTotalLength), sizeof total);
    // Accepts 9 to 4096 bytes: at least the configuration header, at most the buffer. This also
    // satisfies readDescriptor(), which clears the buffer by this length.
    if (total > usb::kConfigBufferBytes || total < sizeof(usb::ConfigurationDescriptor)) {
        logLine("CONFIGURATION DESCRIPTOR LENGTH " + std::to_string(total) + " DOES NOT FIT THE 4096-BYTE BUFFER");
        return -3;
    }
    const s32 got = readDescriptor(0x0200, 0, buf, total);
    if (got != total || buf->address()[1] != usb::kDescConfiguration) return -3;
    configHash_ = hashBytes(configHash_, buf->address(), total);
    const s32 parsed = usb::parseConfiguration(buf->address(), total, config_);
    if (parsed < 0) return parsed;
    return buildChannels(config_);
}

// Relies on the parser having checked the counts: at most 15 endpoints, so from a zero
// channelCount_ the last slot used is 15. If a channel cannot be created, those already stored
// stay in place.
s32 USBDevice::buildChannels(const usb::ParsedConfig& cfg) {
    const Ref<USBDeviceInt> self(this);
    for (u32 i = 0; i < cfg.interfacesFound; ++i) {
        const usb::ParsedInterface& itf = cfg.interfaces[i];
        endpointCount_[i] = itf.numEndpoints;
        for (u32 n = 0; n < itf.endpointCount; ++n) {
            const usb::ParsedEndpoint& ep = cfg.endpoints[itf.firstEndpoint + n];
            const u8 ii = static_cast<u8>(i);
            Ref<USBChannelInt> ch;
            switch (ep.type) {
            case 1: ch = USBIsochronousChannel::create(self, ii, ep.number, ep.direction, ep.maxPacketSize); break;
            case 2: ch = USBBulkChannel::create(self, ii, ep.number, ep.direction, ep.maxPacketSize); break;
            default:
                ch = USBInterruptChannel::create(self, ii, ep.number, ep.direction, ep.maxPacketSize, ep.interval);
            }
            if (!ch) return usbresult::kScheduleFull;
            channels_[channelCount_ + 1] = ch;
            ++channelCount_;
        }
    }
    return 0;
}

// As with the configuration, a 4-byte read gives the length for the full one. A descriptor longer
// than 18 bytes is read and hashed whole, but only the first 18 are used.
s32 USBDevice::readIdentity() {
    Ref<PMem> buf = PMem::create(4096, false, 4096);
    if (!buf) return usbresult::kNoMemory;
    if (readDescriptor(0x0100, 0, buf, 4) != 4) return -33;
    configHash_ = hashBytes(configHash_, buf->address(), 4);
    const u8 len = buf->address()[0];
    if (len < sizeof(usb::DeviceDescriptor)) {
        logLine("DEVICE DESCRIPTOR TOO SHORT: " + std::to_string(len));
        return -32;
    }
    if (readDescriptor(0x0100, 0, buf, len) != len || buf->address()[1] != usb::kDescDevice) return -32;
    configHash_ = hashBytes(configHash_, buf->address(), len);
    usb::DeviceDescriptor d;
    std::memcpy(&d, buf->address(), sizeof d);
    vendorId_ = d.idVendor;
    productId_ = d.idProduct;
    s32 outcome = 0;
    const std::pair<u8, Ref<String>*> strings[] = {
        {d.iSerialNumber, &serial_}, {d.iProduct, &product_}, {d.iManufacturer, &manufacturer_}};
    for (auto [index, target] : strings) {
        *target = nullptr;
        if (index == 0) continue;
        // One bad string does not stop the others from being read; the last error is returned, and
        // init() then discards the strings and IDs together.
        if (s32 r = readString(index, *target); r < 0) outcome = r;
    }
    return outcome;
}

// The length is a single byte, so 256 bytes hold any string descriptor. 0x0409 asks for US
// English.
s32 USBDevice::readString(u8 index, Ref<String>& out) {
    Ref<PMem> buf = PMem::create(256, false, 4096);
    if (!buf) return usbresult::kNoMemory;
    const u16 value = static_cast<u16>(0x0300 + index);
    if (readDescriptor(value, 0x0409, buf, 4) != 4) return -35;
    configHash_ = hashBytes(configHash_, buf->address(), 4);
    const u8 len = buf->address()[0];
    if (len < 2) return -34;
    if (readDescriptor(value, 0x0409, buf, len) != len || buf->address()[1] != usb::kDescString) return -34;
    configHash_ = hashBytes(configHash_, buf->address(), len);
    std::string text;
    // Takes the low byte of each UTF-16 unit after the 2-byte header. A length of 8 gives offsets
    // 2, 4 and 6, so three characters; an odd last byte is ignored.
    for (u32 off = 2; off + 1 < len; off += 2) text.push_back(static_cast<char>(buf->address()[off]));
    out = String::create(text);
    return 0;
}

// Also runs after a failed identity, when both IDs print as 65535.
void USBDevice::printFindings() {
    logLine("CONFIG HASH: " + std::to_string(configHash()));
    for (u32 i = 0; i < config_.interfacesFound; ++i) {
        const auto& itf = config_.interfaces[i];
        logLine("Class/Protocol/Subclass: " + std::to_string(itf.interfaceClass) + "/" +
                std::to_string(itf.interfaceProtocol) + "/" + std::to_string(itf.interfaceSubClass));
    }
    logLine("Product/VendorID: " + std::to_string(productId_) + ":" + std::to_string(vendorId_));
    logLine("Serial      : " + std::string(sv(serial_)));
    logLine("Product     : " + std::string(sv(product_)));
    logLine("Manufacturer: " + std::string(sv(manufacturer_)));
}

// Each interface is offered to the loader, and the lowest result wins, starting from kNoDriver. A
// loader set on the device takes precedence over the shared database.
u32 USBDevice::startDrivers() {
    Ref<USBDriverLoader> db = loader_ ? loader_ : Ref<USBDriverLoader>(USBDriverDatabase::instance());
    const Ref<USBDeviceInt> self(this);
    u32 result = USBDriverDatabase::kNoDriver;
    const u32 identifier = static_cast<u32>(vendorId_) << 16 | productId_;
    for (u32 i = 0; i < config_.interfacesFound; ++i) {
        const auto& itf = config_.interfaces[i];
        Ref<PMem> classBuffer;
        u32 classLength = 0;
        if (itf.classEntryCount > 0) {
            // Only the first class entry is used. 0x22000041 means type 0x22 and length 0x41, so
            // 65 bytes are requested with wValue 0x2200.
            const u32 entry = itf.classEntries[0];
            classLength = entry & 0xFFFF;
            classBuffer = PMem::create(1000, false, 4096);
            if (classBuffer && classLength <= classBuffer->size()) {
                (void)control(0x21, 0x0A, 0, static_cast<u16>(i), nullptr, 0);
                (void)readDescriptor(static_cast<u16>((entry >> 24) << 8), static_cast<u16>(i), classBuffer,
                                     static_cast<u16>(classLength), 1);
            } else {
                logLine("CLASS DESCRIPTOR OF " + std::to_string(classLength) + " BYTES DOES NOT FIT, NOT READ");
                classBuffer.reset();
                classLength = 0;
            }
        }
        // Class, protocol, subclass from high to low: class 3, protocol 2, subclass 1 gives
        // 0x030201.
        const u32 classWord = static_cast<u32>(itf.interfaceClass) << 16 | static_cast<u32>(itf.interfaceProtocol) << 8 |
                              itf.interfaceSubClass;
        // The loader gets a raw pointer into classBuffer, whose reference here ends with this pass
        // of the loop.
        const u32 r = db->loadDriver(self, i, classBuffer ? classBuffer->address() : nullptr, classLength, identifier,
                                     classWord);
        if (r < result) result = r;
    }
    return result;
}

// Refuses to start a hub at level 7 or deeper, which bounds how far hubs can be chained. The
// service goes into slot 0 and the attached flag is set with it, because releaseServices() shuts
// services down only when that flag is set.
bool USBDevice::startHub(const Ref<USBDeviceInt>& device) {
    Ref<USBHubInt> hub = device ? device->hub() : nullptr;
    if (!hub) return false;
    const u32 level = hub->hubLevel();
    if (level >= 7) return false;
    logLine("HUBLEVEL = " + std::to_string(level));
    Ref<USBService> service = HUB::start(device);
    device->setService(0, service);
    device->setDriverAttached(service ? 1 : 0);
    return service != nullptr;
}
