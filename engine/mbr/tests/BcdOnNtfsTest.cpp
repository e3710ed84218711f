// The boot configuration on an NTFS target partition follows a new disk signature and
// moved partitions. The store is reached through file access done with ntfscat and
// ntfscp on a copy of the volume, in place of the engine's NTFS file driver.
#include <gtest/gtest.h>

#include "disk/Disk.h"
#include "engine/copy/MultiSievraTask.h"
#include "engine/mbr/MBRHelperImpl.h"
#include "engine/mbr/tests/HiveKit.h"
#include "engine/mbr/tests/MbrTestKit.h"

using namespace mbrtest;
using namespace hivetest;

namespace {

// mkntfs makes no folders and the ntfs-3g tools make none, so "/Boot/BCD" is kept in
// the volume's root as "Boot-BCD".
std::string flatPath(const Ref<String>& path) {
    std::string p(sv(path));
    // Starts at 1 to keep the leading slash: "/Boot/BCD" becomes "/Boot-BCD".
    for (size_t i = 1; i < p.size(); ++i)
        if (p[i] == '/') p[i] = '-';
    return p;
}

// Works on a host file holding a copy of the volume: open pulls it out of the storage, reads use
// the copy, and rewriteFile changes the copy and pushes it back whole.
class ToolVolumeFiles : public VolumeFiles {
public:
    static Ref<VolumeFiles> open(Ref<Storage> storage) {
        Ref<ToolVolumeFiles> f = makeRef<ToolVolumeFiles>();
        f->storage_ = std::move(storage);
        f->volume_ = f->dir_.file("volume");
        // The storage is tested before pull uses it, and ntfsinfo stands in for a mount. A null
        // result is how an opener reports a volume that does not mount.
        if (!f->storage_ || !f->pull() || !testkit::runTool({"ntfsinfo", "-m", f->volume_}).ok()) return nullptr;
        return f;
    }
    u64 fileSize(const Ref<String>& path) override {
        // The size comes from reading the whole file. When ntfscat fails, the file counts as
        // absent, which the patch takes as no store rather than as an error.
        const testkit::CommandResult r = testkit::runTool({"ntfscat", volume_, flatPath(path)});
        return r.ok() ? r.out.size() : kNoFile;
    }
    u32 readFile(const Ref<String>& path, IoBuffer buffer, u32 length) override {
        const testkit::CommandResult r = testkit::runTool({"ntfscat", volume_, flatPath(path)});
        const u32 n = r.ok() ? std::min<u32>(length, u32(r.out.size())) : 0;
        Mem::copy(buffer.bytes(), r.out.data(), n);
        return n;
    }
    bool rewriteFile(const Ref<String>& path, IoBuffer buffer, u32 length) override {
        const std::string host = dir_.file("file");
        if (!writeFile(host, Bytes(buffer.bytes(), buffer.bytes() + length))) return false;
        // The tool changes only the host copy, so success also needs the push; without it the
        // target image would keep the old store.
        return testkit::runTool({"ntfscp", "-f", volume_, host, flatPath(path)}).ok() && push();
    }

private:
    static constexpr u32 kChunk = 2048;
    // Copies the volume out of the storage, or back into it.
    bool pull() {
        std::vector<u8> chunk(size_t(kChunk) * storage_->blockSize());
        std::ofstream out(volume_, std::ios::binary);
        for (u64 at = 0; at < storage_->blockCount(); at += kChunk) {
            // The last chunk may be shorter: 5000 blocks go as 2048, 2048 and 904.
            const u32 n = u32(std::min<u64>(kChunk, storage_->blockCount() - at));
            if (storage_->read(at, n, IoBuffer(chunk.data()), 0) != n) return false;
            out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(size_t(n) * storage_->blockSize()));
        }
        return bool(out);
    }
    bool push() {
        const Bytes all = hivetest::readFileBytes(volume_);
        const u32 bs = storage_->blockSize();
        for (u64 at = 0; at * bs < all.size(); at += kChunk) {
            // Here at counts blocks while the file is measured in bytes, hence the division. The
            // count comes from the host file, which has whole blocks because pull wrote it that
            // way.
            const u32 n = u32(std::min<u64>(kChunk, all.size() / bs - at));
            if (storage_->write(at, n, IoBuffer(const_cast<u8*>(all.data()) + at * bs), 0) != n) return false;
        }
        return true;
    }

    testkit::TempDir dir_;
    Ref<Storage> storage_;
    std::string volume_;
};

constexpr u32 kCopiedSignature = 0xAABBCCDD, kOtherDisk = 0x01020304;
// Start sectors. The target's partitions keep their size but lie further back, 2048 to 4096 and
// 18432 to 22528, so a stale offset cannot pass for a new one.
constexpr unsigned long long kSourceSystem = 2048, kSourceData = 18432, kTargetSystem = 4096, kTargetData = 22528;
const std::string kSystemKey = "Objects\\{boot}\\Elements\\11000001";
const std::string kDataKey = "Objects\\{data}\\Elements\\21000001";
const std::string kOtherKey = "Objects\\{other}\\Elements\\11000001";

class BcdOnNtfs : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = dir_.file("source.img");
        target_ = dir_.file("target.img");
        // The source gets no file systems, since only its partition starts are used for the
        // pairing.
        ASSERT_TRUE(buildDisk(source_, 40960,
                              "label: dos\nlabel-id: 0xaabbccdd\nstart=2048, size=16384, type=7\nstart=18432, size=16384, type=7\n",
                              {}));
        // The target carries the source's signature, as a plain copy leaves it, so the elements in
        // the store match before the change.
        ASSERT_TRUE(buildDisk(target_, 40960,
                              "label: dos\nlabel-id: 0xaabbccdd\nstart=4096, size=16384, type=7\nstart=22528, size=16384, type=7\n",
                              {{kTargetSystem, 16384, Fs::kNtfs}, {kTargetData, 16384, Fs::kNtfs}}));
        // The store as the source's system partition had it, now on the target's.
        const std::string hive = dir_.file("BCD");
        // The third element has the system partition's offset but another disk's signature, to
        // show whether a rewrite goes by the signature too.
        ASSERT_TRUE(buildHive(hive, {{kSystemKey, deviceElement(kCopiedSignature, bytes(kSourceSystem))},
                                     {kDataKey, deviceElement(kCopiedSignature, bytes(kSourceData))},
                                     {kOtherKey, deviceElement(kOtherDisk, bytes(kSourceSystem))}}));
        const std::string vol = dir_.file("system.vol");
        // ntfscp works on a volume, not on a disk image, so the partition is cut out, given the
        // store and put back at the same place.
        ASSERT_TRUE(testkit::extractRegion(target_, bytes(kTargetSystem), bytes(16384), vol));
        ASSERT_TRUE(testkit::runTool({"ntfscp", vol, hive, "/Boot-BCD"}).ok());
        ASSERT_TRUE(testkit::insertRegion(vol, target_, bytes(kTargetSystem)));
    }
    // The value ~0 stands for no target partition, which makes the whole disk the target. Both
    // images are opened anew for each worker.
    MBRHelperImpl worker(bool withSource, unsigned long long targetPartition = ~0ull,
                         MBRHelperImpl::VolumeFilesOpener opener = ToolVolumeFiles::open) {
        const Ref<Disk> source = withSource ? Disk::createForMedium(wholeDisk(openImage(source_))) : nullptr;
        const Ref<Disk> target = Disk::createForMedium(wholeDisk(openImage(target_)));
        const Ref<Partition> p = targetPartition == ~0ull ? nullptr : MultiSievraTask::partitionByStart(target, targetPartition);
        return MBRHelperImpl(source, target, nullptr, p, CHSLayout{}, std::move(opener));
    }
    // The store read back from the target with ntfscat.
    std::string storeOnTarget() {
        const std::string vol = dir_.file("check.vol"), hive = dir_.file("check.BCD");
        EXPECT_TRUE(testkit::extractRegion(target_, bytes(kTargetSystem), bytes(16384), vol));
        const testkit::CommandResult r = testkit::runTool({"ntfscat", vol, "/Boot-BCD"});
        EXPECT_TRUE(r.ok()) << r.describe();
        EXPECT_TRUE(writeFile(hive, Bytes(r.out.begin(), r.out.end())));
        EXPECT_TRUE(hiveValid(hive));
        return hive;
    }
    void expectVolumesClean() {
        for (unsigned long long s : {kTargetSystem, kTargetData})
            EXPECT_EQ(testkit::checkNtfs(target_, bytes(s), bytes(16384)).exitCode, 0) << s;
    }

    testkit::TempDir dir_;
    std::string source_, target_;
};

Element partition(u32 signature, u64 offset) { return Element{6, 1, signature, offset}; }

TEST_F(BcdOnNtfs, NewSignatureAndMovedPartitions) {
    EXPECT_TRUE(worker(true).changeMBRWinIDAndBCD());
    const u32 signature = u32(diskId(target_));
    EXPECT_NE(signature, kCopiedSignature);
    const std::string hive = storeOnTarget();
    EXPECT_EQ(readElement(hive, kSystemKey), partition(signature, bytes(kTargetSystem)));
    // The second pair applies here: sector 18432 is byte 9437184 and moves to 22528, byte
    // 11534336. The catch-all rule would have changed the signature alone.
    EXPECT_EQ(readElement(hive, kDataKey), partition(signature, bytes(kTargetData)));
    EXPECT_EQ(readElement(hive, kOtherKey), partition(kOtherDisk, bytes(kSourceSystem)));
    expectVolumesClean();
}

// Without a source there are no pairs, so just the last rule works: signatures change, while the
// offsets still name the source's starts.
TEST_F(BcdOnNtfs, WithoutSourceOnlyTheSignatureFollows) {
    EXPECT_TRUE(worker(false).changeMBRWinIDAndBCD());
    const u32 signature = u32(diskId(target_));
    const std::string hive = storeOnTarget();
    EXPECT_EQ(readElement(hive, kSystemKey), partition(signature, bytes(kSourceSystem)));
    EXPECT_EQ(readElement(hive, kDataKey), partition(signature, bytes(kSourceData)));
    EXPECT_EQ(readElement(hive, kOtherKey), partition(kOtherDisk, bytes(kSourceSystem)));
}

TEST_F(BcdOnNtfs, UnmountableVolumeFailsTheStep) {
    const auto before = sector(target_, 0);
    // The opener returns null, as for a volume that does not mount, and the step must report that
    // instead of passing over the volume.
    EXPECT_FALSE(worker(true, ~0ull, [](Ref<Storage>) { return Ref<VolumeFiles>(); }).changeMBRWinIDAndBCD());
    // The signature itself was changed all the same.
    EXPECT_NE(sector(target_, 0), before);
}

TEST_F(BcdOnNtfs, NewVolumeIdPointsTheStoreAtTheTargetDisk) {
    // A disk signature found in none of the store's elements, so a match afterwards can only come
    // from the rewrite.
    ASSERT_TRUE(testkit::runTool({"sfdisk", "--disk-id", target_, "0x11112222"}).ok());
    const std::string uuid = blkidValue(target_, bytes(kTargetSystem), "UUID");
    EXPECT_TRUE(worker(false, kTargetSystem).changeTargetVolumeID());
    EXPECT_NE(blkidValue(target_, bytes(kTargetSystem), "UUID"), uuid);
    const std::string hive = storeOnTarget();
    // Both elements end up equal although their signatures differed before: this step rewrites any
    // signature, unlike the disk signature step. The offsets stay, and these two keys share the
    // same one.
    for (const std::string& key : {kSystemKey, kOtherKey})
        EXPECT_EQ(readElement(hive, key), partition(0x11112222, bytes(kSourceSystem))) << key;
    expectVolumesClean();
}

}  // namespace
