/*
 * Replaces the program's texts with a fixed map while a ScopedTexts object lives. Its constructor
 * hands a MapTexts to Resources, which serves texts by number, and its destructor clears the
 * source. The source is shared by the whole process, so guards must not overlap: the first one
 * destroyed takes the texts from the other too.
 */
#pragma once
// A small text table of the test's own, installed for a test's lifetime.
#include <map>
#include <string>

#include "app/Resources.h"

namespace apptest {

class MapTexts : public TextSource {
public:
    explicit MapTexts(std::map<u32, std::string> texts) : texts_(std::move(texts)) {}
    Ref<String> get(u32 number) const override {
        const auto it = texts_.find(number);
        // An unlisted number gives null, which stays distinct from a text that is empty.
        return it == texts_.end() ? nullptr : str(it->second);
    }

private:
    std::map<u32, std::string> texts_;
};

// Text 0 (the digit-group separator) is a full stop; the words are English.
class ScopedTexts {
public:
    explicit ScopedTexts(std::string separator = ".") {
        Resources::setTexts(makeRef<MapTexts>(std::map<u32, std::string>{{TXT_DIGIT_SEPARATOR, separator},
                                                                         {TXT_PARTITION, "Partition"},
                                                                         {TXT_PARTITIONS, "Partitions"},
                                                                         {TXT_DISK, "Disk"},
                                                                         {TXT_DISKS, "Disks"},
                                                                         {TXT_NO_LABEL, "no label"},
                                                                         {TXT_UNIT_HOURS, "h"},
                                                                         {TXT_UNIT_MINUTES, "min"}}));
    }
    ~ScopedTexts() { Resources::setTexts({}); }
    // A copy's destructor would clear the texts while the first guard still lives.
    ScopedTexts(const ScopedTexts&) = delete;
    ScopedTexts& operator=(const ScopedTexts&) = delete;
};

}  // namespace apptest
