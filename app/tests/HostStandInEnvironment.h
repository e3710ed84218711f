#pragma once
// The machine's hardware environment for tests over the host stand-in: disks open by
// name, no driver programs or services, and the scan's sleeps recorded instead of spent.
#include <vector>

#include "app/HwDiscovery.h"

class HostStandInEnvironment : public HwEnvironment {
public:
    bool startProgram(std::string_view) override { return false; }
    ServiceWait waitForService(std::string_view, u64) override { return ServiceWait::Absent; }
    Ref<Disk> openDisk(const Ref<String>& name) override { return Disk::createByName(name); }
    void sleep(u64 ms) override { slept.push_back(ms); }
    std::vector<u64> slept;
};
