#!/usr/bin/env python3
"""Packs a disk or volume image into the fuzz device's input form: a header with the
sector count, then pieces for the sectors that are not zero (runs of one repeated byte
as fills, others as data)."""
import struct
import sys

MAX_RUN = 0xFFFF


def pack(data, sector_size=512):
    sectors = (len(data) + sector_size - 1) // sector_size
    out = bytearray(struct.pack('<II', sectors, 1 if sector_size == 4096 else 0))
    data = data + b'\0' * (sectors * sector_size - len(data))

    def sector(i):
        return data[i * sector_size:(i + 1) * sector_size]

    i = 0
    while i < sectors:
        s = sector(i)
        if s.count(s[0]) == sector_size:
            fill = s[0]
            j = i + 1
            while j < sectors and j - i < MAX_RUN and sector(j) == s:
                j += 1
            if fill != 0:
                out += struct.pack('<IHBB', i, j - i, 0, fill)
            i = j
            continue
        j = i + 1
        while j < sectors and j - i < MAX_RUN:
            t = sector(j)
            if t.count(t[0]) == sector_size:
                break
            j += 1
        out += struct.pack('<IHBB', i, j - i, 1, 0) + data[i * sector_size:j * sector_size]
        i = j
    return bytes(out)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit('usage: pack-image.py IMAGE OUT [SECTOR_SIZE]')
    with open(sys.argv[1], 'rb') as f:
        data = f.read()
    size = int(sys.argv[3]) if len(sys.argv) == 4 else 512
    with open(sys.argv[2], 'wb') as f:
        f.write(pack(data, size))


if __name__ == '__main__':
    main()
