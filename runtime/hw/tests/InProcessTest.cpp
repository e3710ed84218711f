// Driver programs started in-process: a chain of instances, each claiming the next toy
// of the one machine that the test holds.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/hw/PCISpace.h"
#include "runtime/hw/tests/HwFixture.h"

namespace {
// A driver in miniature: claims the next toy, starts the next instance, leaves a mark in
// the toy's scratch register; its exit code is 10 + its device number.
s32 toyDriverMain() {
    const u32 instance = static_cast<u32>(std::atoi(std::string(sv(Program::arg(1))).c_str()));
    Ref<PCISpace> space = PCISpace::create(toy::kClass, toy::kSubclass);
    if (!space) return 0;
    Ref<String> next = String::create(std::to_string(instance + 1));
    Ref<Binary> chained = Binary::create("toy.driver", 0, &next, 1);
    if (!chained) return 1;
    if (!space->write16(pci::kOffCommand, pci::kCmdMemorySpace)) return 2;
    Ref<MmioWindow> regs = space->function()->mapBar(toy::kRegBar);
    if (!regs) return 3;
    regs->write32(toy::kRegScratch, 0x100 + instance);
    if (!chained->wait(~u64(0))) return 4;
    Program::finish(10 + space->function()->address().device);
}
}  // namespace

TEST_F(HwTest, InstanceChainRunsInProcessAgainstOneMachine) {
    plugToy();
    plugToy();
    Binary::registerInProcess("toy.driver", toyDriverMain);
    Binary::setInProcess(true);
    Ref<String> zero = String::create("0");
    Ref<Binary> first = Binary::create("toy.driver", 0, &zero, 1);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->wait(kPatience));
    Binary::setInProcess(false);
    EXPECT_EQ(first->exitCode(), 11);
    EXPECT_FALSE(first->kill()) << "a thread is not killed";
    // Both toys carry their instance's mark.
    Ref<PciFunction> a = machine_->claim(toy::kClass, toy::kSubclass);
    Ref<PciFunction> b = machine_->claim(toy::kClass, toy::kSubclass);
    ASSERT_TRUE(a && b) << "the instances let go of their functions";
    enable(a);
    enable(b);
    EXPECT_EQ(a->mapBar(toy::kRegBar)->read32(toy::kRegScratch), 0x100u);
    EXPECT_EQ(b->mapBar(toy::kRegBar)->read32(toy::kRegScratch), 0x101u);
    EXPECT_EQ(Binary::call("toy.driver", 0, &zero, 1), -1) << "mode off: looked up as a file";
}
