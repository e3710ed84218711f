// Image folders and file sets on FAT volumes made by mkfs.fat, checked with fsck.fat and
// mtools.
#include <gtest/gtest.h>

#include "engine/imagefiles/FatImageAccessor.h"
#include "engine/imagefiles/ImageAccessorFactory.h"
#include "engine/imagefiles/ImageNames.h"
#include "engine/imagefiles/tests/ImageFilesTestKit.h"
#include "runtime/io/Random.h"
#include "runtime/io/StrConv.h"

using namespace imagefilestest;

namespace {

// In mtools paths "::" stands for the image file given with -i.
const std::string kDir = "::/Vantora Images/disk1.img/";

// Feeds the data in pieces of 7000 bytes, which fit neither 512-byte blocks nor 4096-byte parts,
// so writes cross both borders: 20000 bytes go out as 7000, 7000 and 6000. A failed ASSERT leaves
// only this helper, with the stream not marked complete, and the calling test goes on.
void writeStream(const Ref<ImageStreamWriter>& w, const Bytes& data) {
    for (size_t done = 0; done < data.size();) {
        const u32 k = static_cast<u32>(std::min<size_t>(7000, data.size() - done));
        ASSERT_EQ(w->write(data.data() + done, k), k);
        done += k;
    }
    w->setBlockCount(data.size() / 512);
    // 20000 bytes give 39 whole blocks, so the highest is 38. Data under 512 bytes would make this
    // wrap around, so callers must pass at least one block.
    w->setHighestBlock(data.size() / 512 - 1);
    w->markComplete();
}

Bytes readStream(const Ref<ImageStream>& s) {
    Bytes got;
    u8 buf[3000];
    // Only a read of 0 bytes ends the loop. A stream that stops early therefore gives a shorter
    // result, which the caller has to compare.
    for (u32 r; (r = s->read(buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + r);
    return got;
}

Bytes headerBytes(const Ref<ImageHeader>& h) {
    Ref<MemOutStrm> m = MemOutStrm::create(1 << 16);
    EXPECT_TRUE(h->write(m));
    return Bytes(m->data(), m->data() + m->position());
}

testkit::CommandResult mtools(std::vector<std::string> argv) {
    testkit::CommandOptions o;
    // Keeps mtools from turning down an image over its own checks of the disk geometry.
    o.env = {"MTOOLS_SKIP_CHECK=1"};
    return testkit::runTool(std::move(argv), o);
}

// A backup of two streams into image disk1, with 4 KiB parts.
struct Backup {
    // Kept here so that each test decides when the folder is released.
    Ref<ImageFolder> folder;
    Bytes first = pattern(20000, 1), second = pattern(50000, 2);
    Ref<String> firstName, secondName;
};
// Both writers are open at the same time, and the second is written and finished before the first.
// This separates the order of creation from the order of completion.
Backup backUp(const Ref<BlockDev>& device, bool compress = false) {
    Backup b;
    Ref<FSImageAccessorFactory> f = FSImageAccessorFactory::create(device);
    // Parts stay under 4096 bytes, so the 50000 bytes of the second stream need at least 13 of
    // them, with suffixes up to ".c" or beyond.
    f->setPartSize(4096);
    b.folder = f->create(str("disk1"), compress);
    EXPECT_TRUE(b.folder);
    Ref<ImageStreamWriter> w1 = b.folder->createStream(0, true);
    Ref<ImageStreamWriter> w2 = b.folder->createStream(2048, false);
    EXPECT_TRUE(w1 && w2);
    // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value, so
    // null writers are caught here before they are used.
    if (!w1 || !w2) return b;
    // The names are drawn when the streams are created and must be copied before the writers go.
    b.firstName = w1->name();
    b.secondName = w2->name();
    writeStream(w2, b.second);
    writeStream(w1, b.first);
    w2 = nullptr;  // finished first: its descriptor still comes second
    w1 = nullptr;
    return b;
}

}  // namespace

TEST(FatImageFolder, ImageFolderLayoutIsWhatTheToolsSee) {
    testkit::TempDir dir;
    for (int bits : {16, 32}) {
        FatImage img = makeFatImage(dir, "fat" + std::to_string(bits), bits == 16 ? 16 : 40, bits, 1);
        ASSERT_TRUE(img.volume);
        Backup b = backUp(img.device);
        ASSERT_TRUE(b.folder);
        EXPECT_EQ(sv(b.folder->path()), "Vantora Images/disk1.img");
        // Taken while the folder still exists, to be compared later with the header file that
        // mtools reads.
        const Bytes header = headerBytes(b.folder->header());
        // The tools look at the image file directly, so the folder is released and the volume
        // flushed before any of them runs.
        b.folder = nullptr;
        EXPECT_TRUE(img.volume->flush());

        testkit::CommandResult fsck = testkit::checkFat(img.path);
        EXPECT_TRUE(fsck.ok()) << bits << ": " << fsck.describe() << fsck.out;
        // The option -/ goes through the subfolders, and -a adds hidden files, without which
        // desktop.ini and the icon would not be listed.
        testkit::CommandResult dirs = mtools({"mdir", "-i", img.path, "-/", "-a", "::/"});
        ASSERT_TRUE(dirs.ok()) << dirs.describe();
        for (const char* name : {"desktop.ini\n", "vantora.ico\n", "disk1.img\n"})
            EXPECT_NE(dirs.out.find(name), std::string::npos) << name << "\n" << dirs.out;
        // Parts past .9 go on in hexadecimal.
        EXPECT_NE(dirs.out.find(std::string(sv(b.secondName)) + ".a"), std::string::npos) << dirs.out;

        testkit::CommandResult attrs = mtools({"mattrib", "-i", img.path, "-/", "::/"});
        ASSERT_TRUE(attrs.ok()) << attrs.describe();
        // Returns the text before the path on its line, which holds the attribute letters, or "?"
        // when the path is not listed. The newline added to the path makes it match only at the
        // end of a line, so the image folder is not confused with the files below it.
        const auto attrOf = [&](const std::string& path) {
            const size_t at = attrs.out.find(path + "\n");
            if (at == std::string::npos) return std::string("?");
            const size_t line = attrs.out.rfind('\n', at);
            return attrs.out.substr(line == std::string::npos ? 0 : line + 1, at - (line == std::string::npos ? 0 : line + 1));
        };
        EXPECT_NE(attrOf("::/Vantora Images/disk1.img").find('R'), std::string::npos) << attrs.out;
        EXPECT_NE(attrOf(kDir + "desktop.ini").find('H'), std::string::npos) << attrs.out;
        EXPECT_NE(attrOf(kDir + "vantora.ico").find('H'), std::string::npos) << attrs.out;
        EXPECT_EQ(attrOf(kDir + "disk1.img").find('H'), std::string::npos) << attrs.out;

        EXPECT_EQ(mtoolsRead(img.path, kDir + "disk1.img"), header);
        for (const auto& [name, data] : {std::pair{b.firstName, b.first}, std::pair{b.secondName, b.second}}) {
            Bytes joined;
            // Joins the parts in order and stops at the first that is missing, as the input stream
            // does. The limit of 32 leaves room above the 13 or so parts expected.
            for (u32 k = 0; k < 32; ++k) {
                const std::string part = kDir + std::string(sv(imagenames::partName(name, k)));
                if (!mtools({"mdir", "-i", img.path, part}).ok()) break;
                const Bytes p = mtoolsRead(img.path, part);
                // Strictly less, because a new part starts as soon as a staged write would reach
                // the part size.
                EXPECT_LT(p.size(), 4096u);
                joined.insert(joined.end(), p.begin(), p.end());
            }
            EXPECT_EQ(joined, data) << bits << " " << sv(name);
        }
    }
}

TEST(FatImageFolder, FileSetReadsTheStreamsBack) {
    testkit::TempDir dir;
    FatImage img = makeFatImage(dir, "fat16", 16, 16);
    ASSERT_TRUE(img.volume);
    for (bool compress : {false, true}) {
        const std::string name = compress ? "packed" : "disk1";
        // Both rounds use the same volume, so the second image is created beside the first.
        Ref<FSImageAccessorFactory> f = FSImageAccessorFactory::create(img.device);
        Ref<ImageFolder> folder = f->create(str(name), compress);
        Ref<ImageStreamWriter> w = folder->createStream(63, true);
        const Bytes data = pattern(300000, 3);
        writeStream(w, data);
        // The writer goes first, which finishes the stream, then the folder. The set below comes
        // from a new factory and shares only the device with them.
        w = nullptr;
        folder = nullptr;

        Ref<ImageFileSet> set = FSImageAccessorFactory::create(Ref<BlockDev>(img.device))->open(str(name));
        ASSERT_TRUE(set) << name;
        ASSERT_EQ(set->header()->streamCount(), 1u);
        Ref<StreamDescriptor> d = set->header()->getStream(0);
        // No filter is listed for data that was stored as it is.
        EXPECT_EQ(d->filterCount(), 0u) << name;
        EXPECT_FALSE(d->incomplete());
        EXPECT_EQ(d->length(), data.size());
        Ref<ImageStream> s = set->openStream(0);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->start(), 63u);
        EXPECT_TRUE(s->isVolume());
        EXPECT_FALSE(s->isRaw());
        EXPECT_EQ(readStream(s), data) << name;
        // The image has one stream, so index 1 is past the end and must give null.
        EXPECT_FALSE(set->openStream(1));
        EXPECT_TRUE(set->describe());
    }
}

TEST(FatImageFolder, StreamsAreListedInTheOrderTheyWereMade) {
    testkit::TempDir dir;
    FatImage img = makeFatImage(dir, "fat16", 16, 16);
    ASSERT_TRUE(img.volume);
    Backup b = backUp(img.device);
    // The folder in b is still held here, so the header must already list both streams as finished
    // once their writers are gone.
    Ref<ImageFileSet> set = FSImageAccessorFactory::create(img.device)->open(str("disk1"));
    ASSERT_TRUE(set);
    ASSERT_EQ(set->header()->streamCount(), 2u);
    EXPECT_EQ(sv(set->header()->getStream(0)->name()), sv(b.firstName));
    EXPECT_EQ(sv(set->header()->getStream(1)->name()), sv(b.secondName));
    // The flag given to createStream decides the type: true gives 1, false gives 5.
    EXPECT_EQ(set->header()->getStream(0)->streamType(), 1u);
    EXPECT_EQ(set->header()->getStream(1)->streamType(), 5u);
    EXPECT_EQ(set->header()->getStream(1)->start(), 2048u);
    EXPECT_FALSE(set->header()->getStream(0)->incomplete());
    EXPECT_FALSE(set->header()->getStream(1)->incomplete());
    EXPECT_EQ(readStream(set->openStream(0)), b.first);
    EXPECT_EQ(readStream(set->openStream(1)), b.second);
}

TEST(FatImageFolder, MissingImagesAndHeadersGiveNull) {
    testkit::TempDir dir;
    FatImage img = makeFatImage(dir, "fat16", 16, 16);
    ASSERT_TRUE(img.volume);
    Ref<FSImageAccessorFactory> f = FSImageAccessorFactory::create(img.device);
    EXPECT_FALSE(f->open(str("nothing")));
    // A folder without a header file.
    ASSERT_TRUE(FatPartHost::create(img.volume)->makeFolders(str("Vantora Images/empty.img/x")));
    EXPECT_FALSE(f->open(str("empty")));
    // Names that hold a separator or lead to the parent folder are refused both for reading and
    // for creating.
    for (const char* bad : {"../disk1", "a/b", ".."}) {
        EXPECT_FALSE(f->open(str(bad))) << bad;
        EXPECT_FALSE(f->create(str(bad), false)) << bad;
    }
    // Made directly, a set for a missing image is an object that reports itself invalid and
    // answers null. The factory turns such a set into null.
    Ref<ImageFileSet> set = ImageFileSet::create(f->accessor(), str("Vantora Images"), str("nothing"));
    EXPECT_FALSE(set->isValid());
    EXPECT_FALSE(set->openStream(0));
    EXPECT_FALSE(set->describe());
}

TEST(FatImageFolder, NoFileSystemGivesAFactoryThatAnswersNull) {
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::makeSparseFile(dir.file("blank"), 1 << 20));
    Ref<FSImageAccessorFactory> f = FSImageAccessorFactory::create(FileBlockDev::open(dir.file("blank")));
    // The factory itself exists even on a blank device; what is missing is its accessor, and each
    // later request gives null for that reason.
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->accessor());
    EXPECT_FALSE(f->create(str("x"), false));
    EXPECT_FALSE(f->open(str("x")));
}

TEST(FatImageFolder, StreamNamesFromTheHeaderMustBePlainNames) {
    testkit::TempDir dir;
    FatImage img = makeFatImage(dir, "fat16", 16, 16);
    ASSERT_TRUE(img.volume);
    Ref<FatImageAccessor> acc = FatImageAccessor::create(img.volume);
    // A file outside the image directory that a crafted header points at.
    Ref<OutFilterBase> outside = acc->create(str("Vantora Images/secret"), 4096, 0);
    ASSERT_EQ(outside->write("secret", 6), 6u);
    outside->eof();
    // The last name has a backslash, which is the separator W32ImageAccessor joins paths with, so
    // it must be refused on a FAT volume too.
    for (const char* bad : {"../secret", "..", "a/../../secret", "x\\y"}) {
        Ref<ImageHeader> h = ImageHeader::create(str("evil"), str("Vantora"), String::create());
        Ref<StreamDescriptor> d = StreamDescriptor::create(str(bad));
        // Matches the size of the outside file, so a refusal cannot be put down to a wrong length.
        d->setLength(6);
        h->addStream(d);
        Ref<OutFilterBase> out = acc->create(str("Vantora Images/evil.img/evil.img"), 4096, 0);
        ASSERT_TRUE(h->write(out));
        out->eof();
        Ref<ImageFileSet> set = FSImageAccessorFactory::create(Ref<FSImageAccessor>(acc))->open(str("evil"));
        // The header can be read, so the set opens; the bad name is turned down only when its
        // stream is asked for.
        ASSERT_TRUE(set) << bad;
        EXPECT_FALSE(set->openStream(0)) << bad;
    }
}

TEST(FatImageFolder, ADrawnNameThatExistsIsDrawnAgain) {
    testkit::TempDir dir;
    FatImage img = makeFatImage(dir, "fat16", 16, 16);
    ASSERT_TRUE(img.volume);
    Ref<FatImageAccessor> acc = FatImageAccessor::create(img.volume);
    Ref<Random> r = Random::create();
    // The folder below gets the same seed, 77, so the first name it will draw can be worked out
    // here and occupied beforehand.
    r->seed(77);
    const Ref<String> first = StrConv::str(r->next(0xFFFFFFFF), 16);
    const Ref<String> taken = str(std::string("Vantora Images/clash.img/") + std::string(sv(first)));
    Ref<OutFilterBase> out = acc->create(taken, 4096, 0);
    ASSERT_EQ(out->write("keep", 4), 4u);
    out->eof();
    Ref<ImageFolder> folder = ImageFolder::create(acc, str("Vantora Images"), str("clash"), false, 77, 4096);
    Ref<ImageStreamWriter> w = folder->createStream(0, true);
    ASSERT_TRUE(w);
    EXPECT_NE(sv(w->name()), sv(first));
    ASSERT_EQ(w->write("new data", 8), 8u);
    // Finishes the new stream before the old file is read, so any write that went to the wrong
    // file would show.
    w = nullptr;
    Ref<InFilterBase> in = acc->openRead(taken);
    char buf[16] = {};
    // The buffer has room for 16 bytes, so a file that had grown would give more than 4.
    EXPECT_EQ(in->read(buf, sizeof buf), 4u);
    EXPECT_EQ(std::string(buf, 4), "keep");
}

namespace {

// Refuses to create the header file (any file named like the image directory).
class NoHeaderAccessor : public FSImageAccessor {
public:
    // Passes every call on to the wrapped accessor except the creation of a header file, so stream
    // files can still be made and only the header fails.
    explicit NoHeaderAccessor(Ref<FSImageAccessor> inner) : inner_(std::move(inner)) {}
    Ref<InFilterBase> openRead(const Ref<String>& p) override { return inner_->openRead(p); }
    Ref<OutFilterBase> create(const Ref<String>& p, u32 size, u32 x) override {
        const std::string_view s = sv(p);
        // The suffix has 14 characters, and the size is tested first because the subtraction would
        // wrap for a shorter path.
        if (s.size() > 14 && s.substr(s.size() - 14) == "/disk1.img.img") return nullptr;
        // Without a slash rfind gives npos, and adding 1 makes that 0, so the whole path is
        // compared.
        if (s.substr(s.rfind('/') + 1) == "disk1.img") return nullptr;
        return inner_->create(p, size, x);
    }
    Ref<String> joinPath(const Ref<String>& f, const Ref<String>& n) override { return inner_->joinPath(f, n); }
    bool exists(const Ref<String>& p) override { return inner_->exists(p); }
    u64 freeSectors() override { return inner_->freeSectors(); }
    bool setAttribute(const Ref<String>& p, const Ref<String>& a, const Ref<String>& v) override {
        return inner_->setAttribute(p, a, v);
    }
    bool flush() override { return inner_->flush(); }
    Ref<SplitInStrm> openReadLength(const Ref<String>& p, u64 l) override { return inner_->openReadLength(p, l); }

private:
    Ref<FSImageAccessor> inner_;
};

}  // namespace

TEST(FatImageFolder, AHeaderThatCannotBeWrittenFailsTheBackup) {
    testkit::TempDir dir;
    FatImage img = makeFatImage(dir, "fat16", 16, 16);
    ASSERT_TRUE(img.volume);
    Ref<FSImageAccessor> acc(new NoHeaderAccessor(FatImageAccessor::create(img.volume)));
    Ref<ImageFolder> folder = ImageFolder::create(acc, str("Vantora Images"), str("disk1"), false, 1);
    // Creating the folder succeeds; the refusal first shows when a stream is created, and the
    // result code keeps it.
    EXPECT_EQ(folder->resultCode(), 0u);
    EXPECT_FALSE(folder->createStream(0, true));
    EXPECT_EQ(folder->resultCode(), 0x80001004u);
    // Once the folder has failed, finishing a stream is refused as well.
    EXPECT_FALSE(folder->finishStream(str("A"), 0, true, false, 0, 0, 0, true));
}

TEST(FatImageFolder, AMissingPartIsReportedAsAShortStream) {
    testkit::TempDir dir;
    FatImage img = makeFatImage(dir, "fat16", 16, 16);
    ASSERT_TRUE(img.volume);
    Backup b = backUp(img.device);
    b.folder = nullptr;
    EXPECT_TRUE(img.volume->flush());
    // Volume and device are dropped before mdel changes the image file, so neither can write older
    // data over the change or answer from memory afterwards.
    img.volume = nullptr;
    img.device = nullptr;
    testkit::CommandResult del =
        mtools({"mdel", "-i", img.path, kDir + std::string(sv(imagenames::partName(b.secondName, 5)))});
    ASSERT_TRUE(del.ok()) << del.describe();
    Ref<ImageFileSet> set = FSImageAccessorFactory::create(FileBlockDev::open(img.path))->open(str("disk1"));
    ASSERT_TRUE(set);
    // Opening still succeeds, because part 0 is there; the gap is only met while reading.
    Ref<ImageStream> s = set->openStream(1);
    ASSERT_TRUE(s);
    const Bytes got = readStream(s);
    // Parts 0 to 4 and nothing after them.
    ASSERT_LT(got.size(), b.second.size());
    // Each of the five parts left in front of the gap is under 4096 bytes, so the result lies
    // between 9525 and 20475 bytes, well short of 50000.
    EXPECT_GE(got.size(), 5u * 1905);
    EXPECT_EQ(got, Bytes(b.second.begin(), b.second.begin() + static_cast<long>(got.size())));
    // A missing part looks like the normal end of a split file. Only the length from the header,
    // 50000 here, shows that data is lacking.
    EXPECT_TRUE(s->shortfall());
}
