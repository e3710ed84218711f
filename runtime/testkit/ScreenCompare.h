#pragma once
// Compares what the test driver's screen shows with a stored reference picture, pixel
// for pixel (alpha ignored). With QUENDA_UPDATE_REFERENCES=1 the reference is written
// from this run instead; look at it before committing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/gui/Png.h"
#include "runtime/gui/UiDriver.h"
#include "runtime/testkit/TempDir.h"

namespace testkit {

inline void compareScreen(UiDriver& ui, const std::string& referencePath) {
    TempDir dir;
    const std::string shot = dir.file("screen.png");
    ASSERT_TRUE(ui.screenshot(shot));
    Ref<Image> got = Png::read(shot);
    ASSERT_TRUE(got);
    if (std::getenv("QUENDA_UPDATE_REFERENCES")) {
        ASSERT_TRUE(Png::write(referencePath, *got));
    }
    Ref<Image> want = Png::read(referencePath);
    ASSERT_TRUE(want) << "reference " << referencePath << " missing";
    ASSERT_EQ(want->size(), got->size());
    s32 differing = 0;
    for (s32 y = 0; y < want->height(); ++y)
        for (s32 x = 0; x < want->width(); ++x)
            differing += (got->pixel(x, y) & 0xFFFFFF) != (want->pixel(x, y) & 0xFFFFFF);
    EXPECT_EQ(differing, 0) << "the screen differs from " << referencePath;
}

}  // namespace testkit
