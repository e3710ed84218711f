// The settings records, the image-name rule and the failed task.
#include <gtest/gtest.h>

#include "engine/backup/FailedCopyTask.h"
#include "engine/backup/ImagingCopyTask.h"
#include "engine/backup/RestoreSettings.h"
#include "engine/backup/tests/BackupTestKit.h"

// Pins the defaults that callers get when they set nothing, and shows that the setters store odd
// values such as 0 unchanged.
TEST(BackupSettings, DefaultsAndValuesKeptAsGiven) {
    Ref<BackupSettings> b = BackupSettings::create();
    EXPECT_EQ(sv(b->name()).substr(0, 15), "Vantora Backup ");
    EXPECT_FALSE(b->comment());
    EXPECT_FALSE(b->verify());
    EXPECT_EQ(b->bufferSize(), 0x20000u);
    EXPECT_FALSE(b->rawImage());
    EXPECT_FALSE(b->compress());
    EXPECT_FALSE(b->errorRetryPass());
    EXPECT_TRUE(b->overlapIo());
    EXPECT_TRUE(b->usedOnly());
    EXPECT_TRUE(b->wholeDisk());
    b->setBufferSize(0);  // accepted: the factories refuse it
    EXPECT_EQ(b->bufferSize(), 0u);
    b->setComment(str("c"));
    EXPECT_EQ(sv(b->comment()), "c");

    Ref<RestoreSettings> r = RestoreSettings::create();
    // The first 15 characters are the fixed text with its trailing blank; what remains must be
    // digits. The separate check for empty is needed because find_first_not_of also answers npos
    // for an empty string.
    const std::string digits(sv(r->name()).substr(15));
    EXPECT_EQ(sv(r->name()).substr(0, 15), "Vantora Backup ");
    EXPECT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_FALSE(r->verify());
    EXPECT_TRUE(r->overlapIo());
    EXPECT_FALSE(r->resizeToTarget());
    // The default is the largest u32 value; 0 is a setting of its own and is not turned back into
    // the default.
    EXPECT_EQ(r->writeErrorLimit(), 0xFFFFFFFFu);
    r->setWriteErrorLimit(0);
    EXPECT_EQ(r->writeErrorLimit(), 0u);
}

// Each refused character becomes one underscore, so the length stays the same and neighbours are
// not merged: the colon and the blank in "My Disk: C/D" give two underscores in a row. A tab is
// replaced, the byte 0xE9 is kept, and an empty name stays empty.
TEST(SanitizeImageName, KeepsTheSafeCharactersOnly) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"My Disk: C/D", "My_Disk__C_D"},
        {"abc-123(x){y}.bak", "abc-123(x){y}.bak"},
        {".$%-_@~`!(){}^#&", ".$%-_@~`!(){}^#&"},
        {"a\\b*c?d\"e<f>g|h+i=j,k;l[m]n", "a_b_c_d_e_f_g_h_i_j_k_l_m_n"},
        {"tab\there", "tab_here"},
        {"caf\xe9", "caf\xe9"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sv(sanitizeImageName(str(c.in))), c.out) << c.in;
}

// A failed task still goes through the usual life of a task: it is preparing until start, then
// finished and idle. Its code can be read at any point and does not change.
TEST(FailedCopyTask, AnswersItsCodeAndIsOverOnceStarted) {
    for (u32 code : {0x80001001u, 0x80001002u, 0x80001003u, 0x80001004u}) {
        Ref<CopyTask> t = FailedCopyTask::create(code);
        EXPECT_EQ(t->resultCode(), code);
        EXPECT_EQ(t->state(), u32(kTaskStatePreparing));
        EXPECT_FALSE(t->finished());
        EXPECT_FALSE(t->verifyEnabled());
        EXPECT_EQ(t->blockBytes(), 0u);
        EXPECT_EQ(t->targetWriteErrors(0), 0u);
        EXPECT_EQ(t->targetVerifyErrors(0), 0u);
        EXPECT_EQ(t->sectorsWritten(0), 0u);
        EXPECT_FALSE(t->targetFailed(0));
        // The task answers for any of these target indexes without having a target, so callers may
        // ask before they look at the result code.
        EXPECT_FALSE(t->targetFailed(5));
        t->start();
        EXPECT_TRUE(backuptest::waitForEnd(t, 5000));
        EXPECT_EQ(t->state(), u32(kTaskStateIdle));
        EXPECT_EQ(t->resultCode(), code);
        t->stop();  // nothing left to stop
        EXPECT_TRUE(t->finished());
    }
}
