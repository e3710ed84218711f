// Every text that the copy-type page, the copy screen, the information panel, the
// final screen and the About dialog show exists in each of the four languages.
#include "UiTestKit.h"

namespace {

TEST(PageTextsTest, EveryTextOfThePagesExistsInEachLanguage) {
    const TextId used[] = {
        TXT_DISK, TXT_PARTITION, TXT_IMAGE,  // kind tiles
        TXT_LABEL_SECTORS_DONE, TXT_LABEL_BLOCK_SIZE, TXT_LABEL_READ_ERRORS, TXT_LABEL_WRITE_ERRORS,
        TXT_LABEL_ELAPSED, TXT_LABEL_REMAINING, TXT_LABEL_TRANSFER_RATE, TXT_LABEL_VERIFY_ERRORS,
        TXT_STATUS_COPYING, TXT_STATUS_RETRYING, TXT_STATUS_VERIFYING, TXT_STATUS_PREPARING, TXT_STATUS_POST_COPY,
        TXT_INFO_HEADING, TXT_TITLE_COPY_TYPE, TXT_SOURCE, TXT_TARGET, TXT_TITLE_OPTIONS, TXT_NOT_CHOSEN,
        TXT_COPY_DISK_TO_DISK, TXT_COPY_DISK_TO_PARTITION, TXT_COPY_DISK_TO_IMAGE, TXT_COPY_PARTITION_TO_DISK,
        TXT_COPY_PARTITION_TO_PARTITION, TXT_COPY_PARTITION_TO_IMAGE, TXT_COPY_IMAGE_TO_DISK,
        TXT_COPY_IMAGE_TO_PARTITION,
        TXT_FINAL_TITLE, TXT_FINAL_LINE_1, TXT_FINAL_LINE_2,
        TXT_ABOUT_TITLE, TXT_ABOUT_CLOSE,
    };
    for (const char* language : {"en", "de", "pt", "it"}) {
        uitest::useLanguage(language);
        for (TextId id : used) {
            const Ref<String> t = uiText(id);
            EXPECT_TRUE(t && !t->view().empty()) << language << " text " << static_cast<u32>(id);
        }
    }
    Config::build();
    Resources::setTexts({});
}

}  // namespace
