#!/usr/bin/env python3
"""Draws the image folder's icon: a 16x16, 32-bit icon of a disk with a label.

Writes __vantora.ico beside this script (the build embeds that file)."""
import os
import struct

SIZE = 16


def pixel(x, y):
    """BGRA of one pixel; y counts from the top."""
    if x < 1 or x > 14 or y < 1 or y > 14:
        return (0, 0, 0, 0)                      # transparent border
    if 3 <= x <= 12 and 2 <= y <= 6:
        return (240, 240, 240, 255)              # label
    if 6 <= x <= 9 and 9 <= y <= 12:
        return (40, 40, 40, 255)                 # hub
    edge = x in (1, 14) or y in (1, 14)
    return (90, 60, 20, 255) if edge else (200, 120, 40, 255)


def icon():
    rows = []
    for y in reversed(range(SIZE)):              # bitmaps are stored bottom-up
        rows.append(b"".join(struct.pack("4B", *pixel(x, y)) for x in range(SIZE)))
    xor = b"".join(rows)
    mask = b"\0" * (4 * SIZE)                    # 1 bit a pixel, rows padded to 4 bytes
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = info + xor + mask
    head = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return head + entry + image


if __name__ == "__main__":
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "__vantora.ico"), "wb") as f:
        f.write(icon())
