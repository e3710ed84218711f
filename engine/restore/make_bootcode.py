#!/usr/bin/env python3
"""Writes __bootload.mbr.13.com: the boot code a restored drive's MBR gets when it has
none. It fills the 440-byte code area only (the disk signature and the partition table
follow it) and, loaded at 0000:7C00 by the BIOS, prints a message through the video
BIOS and halts."""
import sys

ORIGIN = 0x7C00
MESSAGE = b"\r\nThis disk was restored without a boot loader. System halted.\r\n\0"
CODE_AREA = 440


def code(message_offset):
    address = ORIGIN + message_offset
    return bytes([
        0xFA,                    # cli
        0x31, 0xC0,              # xor ax, ax
        0x8E, 0xD8,              # mov ds, ax
        0x8E, 0xD0,              # mov ss, ax
        0xBC, 0x00, 0x7C,        # mov sp, 0x7c00
        0xFB,                    # sti
        0xFC,                    # cld
        0xBE, address & 0xFF, address >> 8,  # mov si, message
        0xAC,                    # next: lodsb
        0x84, 0xC0,              # test al, al
        0x74, 0x09,              # jz halt
        0xB4, 0x0E,              # mov ah, 0x0e (teletype output)
        0xBB, 0x07, 0x00,        # mov bx, 0x0007 (page 0, grey)
        0xCD, 0x10,              # int 0x10
        0xEB, 0xF2,              # jmp next
        0xF4,                    # halt: hlt
        0xEB, 0xFD,              # jmp halt
    ])


def main(path):
    body = code(0x20)
    assert len(body) == 0x20
    image = body + MESSAGE
    assert len(image) <= CODE_AREA
    with open(path, "wb") as f:
        f.write(image + bytes(CODE_AREA - len(image)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "__bootload.mbr.13.com")
