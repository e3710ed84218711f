#pragma once
// Exclusive claims of PCI functions across processes: one lock file per function in the
// runtime root (<root>/hw/<machine>/<address>.lock), held with flock. The kernel drops a
// lock when its holder ends, so a crashed driver never keeps a function.
#include <string>

#include "runtime/core/Object.h"
#include "runtime/hw/HwMachine.h"

class QRT_API PciClaim : public virtual Object {
public:
    // Null when another holder (this or another process) has the function.
    static Ref<PciClaim> take(const std::string& machine, const PciAddress& address);
    ~PciClaim() override;

private:
    explicit PciClaim(int fd) : fd_(fd) {}
    int fd_;
};

// The folder of a machine's shared files (claims, model DMA pool), created when missing;
// empty when it cannot be had.
QRT_API std::string hwStateDir(const std::string& machine);
