// The ATA block device on an IDE channel, used directly: options of a CompactFlash
// drive without DMA, transfers longer than one chunk, and its fixed answers.
#include <cstring>
#include <vector>

#include "drivers/ide/AtaBlockdev.h"
#include "drivers/ide/tests/IdeFixture.h"

// Builds an ATABlockdev by hand from a device, its drive info and the 48-bit command set, and
// checks its option bits, chunking and partial results against the commands and media of the drive
// model.
class AtaBlockdevTest : public IdeTest {};

TEST_F(AtaBlockdevTest, PioOnlyCompactFlashMovesLongRangesInChunks) {
    AtaDriveModel::Config cfg;
    cfg.cfa = true;
    cfg.dma = false;
    cfg.multipleMax = 0;
    Ref<AtaDriveModel> a = disk(2000, cfg);
    IdeControllerModel::Config c;
    c.channels[0].master = a;
    plug(c);
    ASSERT_TRUE(startController());
    Ref<ATADevice> device = controller_->channel(true)->device(true);
    ASSERT_TRUE(device);
    Ref<ATADriveInfo> info(new ATADriveInfo(device));
    ASSERT_TRUE(info->isCfa());
    device->setLbaMode(true);
    Ref<ATABlockdev> bd(new ATABlockdev(Ref<AtaTransferCommands>(new ATACmdLBA48(info)), info, "IDE000"));

    // The mask tests two bits at once: 0x400 must be set and 0x2 clear.
    EXPECT_EQ(bd->options() & 0x402u, 0x400u) << "CompactFlash, no DMA";
    EXPECT_EQ(bd->supportedOptions() & 0x202u, 0u) << "neither DMA nor multiple can be switched on";
    EXPECT_FALSE(logged("DMAMode usable:")) << "a drive without DMA is not probed";
    EXPECT_EQ(bd->auxFlag(), 0u);
    EXPECT_EQ(bd->maxTransfer(), 256u);
    EXPECT_EQ(bd->setOptions(bd->options() | 0x2), bd->options() | 0x2);
    // The drive has already logged commands from start-up, so the comparison below covers just
    // those appended after this count.
    const size_t before = a->commands().size();
    std::vector<u8> got(512 * 512);
    EXPECT_EQ(bd->read(100, 512, got.data()), 512u);
    EXPECT_EQ(std::memcmp(got.data(), a->media().data() + 100 * 512, got.size()), 0);
    EXPECT_EQ(std::vector<u8>(a->commands().begin() + static_cast<long>(before), a->commands().end()),
              (std::vector<u8>{0x24, 0x24})) << "two 256-sector PIO chunks, no DMA though the flag was asked";
    // The write covers sectors 1500 to 1899 in two chunks. The first, 1500 to 1755, succeeds; the
    // second, from 1756, contains 1800 and adds nothing to the result.
    a->failSector(1800);
    EXPECT_EQ(bd->write(1500, 400, got.data()), 256u) << "the chunk before the failing one counts";
}
