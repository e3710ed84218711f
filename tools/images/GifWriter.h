#pragma once
// Writes canvases as GIF files: one picture, or the frames of a looping animation.
// The canvas's key colour becomes the transparent colour.
#include <string>
#include <vector>

#include "tools/images/Canvas.h"

// False (with a message on standard error) when the file cannot be written or a
// picture holds more than 255 colours.
bool writeGif(const std::string& path, const std::vector<const Canvas*>& frames, u32 delayMs);
