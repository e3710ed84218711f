/*
 * Keeps a process-wide map from names to devices, with an optional resolver for names the map
 * lacks. One mutex guards both.
 */
#include "runtime/blockdev/BlockDev.h"

#include <map>
#include <mutex>
#include <string>

namespace {
struct Registry {
    std::mutex mutex;
    std::map<std::string, Ref<BlockDev>, std::less<>> devices;
    std::function<Ref<BlockDev>(std::string_view)> resolver;
};
Registry& registry() {
    // Built on first use, so static initializers in other files can already publish.
    static Registry r;
    return r;
}
}  // namespace

Ref<BlockDev> BlockDev::create(std::string_view name) {
    auto& r = registry();
    std::function<Ref<BlockDev>(std::string_view)> resolver;
    {
        std::lock_guard<std::mutex> g(r.mutex);
        auto it = r.devices.find(name);
        if (it != r.devices.end()) return it->second;
        // Copied so that it runs after the lock is released: it may be slow or call back into the
        // registry without a deadlock.
        resolver = r.resolver;
    }
    return resolver ? resolver(name) : nullptr;
}

bool BlockDev::publish(std::string_view name, Ref<BlockDev> device) {
    if (!device || name.empty()) return false;
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.mutex);
    // emplace leaves an existing entry in place and reports false, so the first publisher keeps
    // the name.
    return r.devices.emplace(std::string(name), std::move(device)).second;
}

bool BlockDev::withdraw(std::string_view name) {
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.mutex);
    auto it = r.devices.find(name);
    if (it == r.devices.end()) return false;
    r.devices.erase(it);
    return true;
}

void BlockDev::setResolver(std::function<Ref<BlockDev>(std::string_view)> resolver) {
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.mutex);
    r.resolver = std::move(resolver);
}

bool BlockDev::isPublished(std::string_view name) {
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.mutex);
    return r.devices.count(name) != 0;
}
