#pragma once
// Colours and sizes the selection pages share. The pages sit on the page set's blue
// box and write in white.
#include "runtime/core/Types.h"

namespace SelectionLook {
constexpr u32 kText = 0xFFFFFF;
constexpr u32 kPanelBorder = 0x90A8C8;
constexpr u32 kPanelBackground = 0x3A6A9A;
constexpr u32 kListBackground = 0xFFFFFF;
// The list's scroll view.
constexpr s32 kListWidth = 392;
constexpr s32 kListHeight = 186;
constexpr s32 kColumnGap = 10;
}  // namespace SelectionLook
