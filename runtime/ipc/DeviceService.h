#pragma once
// Device services: a driver program announces itself under a name (DeviceService) and
// marks itself ready once its devices are published (engage); any process finds the
// service by name and waits until it is ready (DeviceClient).
//
// A service lives while its object lives and its program runs; one left behind by a
// program that ended without withdrawing it counts as absent.
#include <string_view>

#include "runtime/core/Object.h"
#include "runtime/core/String.h"

class QRT_API DeviceService : public virtual Object {
public:
    // Announces the service (not yet ready); null when the name is invalid or a live
    // service of that name exists.
    static Ref<DeviceService> create(std::string_view name);
    ~DeviceService() override;  // withdraws the service

    // Marks the service ready for the clients waiting for it; false when the mark could
    // not be made.
    bool engage();
    bool isEngaged() const noexcept { return engaged_; }
    const Ref<String>& name() const noexcept { return name_; }

private:
    DeviceService(Ref<String> name, std::string path) : name_(std::move(name)), path_(std::move(path)) {}
    Ref<String> name_;
    std::string path_;
    bool engaged_ = false;
};

class QRT_API DeviceClient : public virtual Object {
public:
    // The client of a live service; null when no service of that name exists now.
    // flags: reserved, 0.
    static Ref<DeviceClient> create(std::string_view name, u32 flags = 0);

    // Waits up to timeoutMs for the service to become ready; answers whether it is.
    bool wait(u64 timeoutMs);
    bool isReady() const;
    const Ref<String>& name() const noexcept { return name_; }

private:
    DeviceClient(Ref<String> name, std::string path) : name_(std::move(name)), path_(std::move(path)) {}
    Ref<String> name_;
    std::string path_;
};
