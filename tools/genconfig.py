#!/usr/bin/env python3
"""Scrambles the product configuration text into a C++ header.

The configuration (tools/product-config.txt, UTF-8, every character representable in
Latin-1) is stored in the program only in scrambled form: each Latin-1 byte is XORed
with the next byte of a fixed key stream (see Config.cpp, which undoes it). The final
line feed of the file is dropped, so the last line of the file is the last line of the
configuration.

Usage: genconfig.py CONFIG.txt --header OUT.h
"""
import argparse
import sys

KEY_SEED = 0x2F6A


def key_stream(n):
    state = KEY_SEED
    for _ in range(n):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        yield (state >> 16) & 0xFF


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("config")
    parser.add_argument("--header", required=True)
    args = parser.parse_args(argv)
    try:
        with open(args.config, encoding="utf-8") as f:
            text = f.read()
        plain = text.removesuffix("\n").encode("latin-1")
    except (OSError, UnicodeError) as err:
        print(f"genconfig: {args.config}: {err}", file=sys.stderr)
        return 1
    scrambled = bytes(b ^ k for b, k in zip(plain, key_stream(len(plain))))
    rows = [", ".join(f"0x{b:02X}" for b in scrambled[i:i + 16]) for i in range(0, len(scrambled), 16)]
    out = [
        "#pragma once",
        "// Generated from tools/product-config.txt by tools/genconfig.py: do not edit.",
        "// The product configuration text, scrambled (Config.cpp restores it).",
        '#include "runtime/core/Types.h"',
        "",
        f"inline constexpr u32 kProductConfigKeySeed = 0x{KEY_SEED:X};",
        "inline constexpr u8 kProductConfigScrambled[] = {",
    ]
    out += [f"    {row}," for row in rows]
    out += ["};", ""]
    with open(args.header, "w", encoding="ascii") as f:
        f.write("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
