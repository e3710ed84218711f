#!/usr/bin/env python3
"""Builds the numbered text file and the C++ text constants from tools/texts.txt.

The text file holds one INI section per text number, in order from 0 to the highest
number, so that a text's number is the position of its section. Numbers without a
block in the table get an empty section. Each section holds the keys de, en, pt and it;
each value is the text between one leading and one trailing double quote. The file is
written as Latin-1 bytes; a text that Latin-1 cannot represent is refused.

Usage:
  gentexts.py TABLE --ini OUT.txt --header OUT.h --list OUT.h
  gentexts.py TABLE --check          (validate only)
"""
import argparse
import re
import sys

LANGUAGES = ("de", "en", "pt", "it")
HEADER_RE = re.compile(r"^(\d+)\s+([A-Z][A-Z0-9_]*)\s*\|\s*(.+)$")
TEXT_RE = re.compile(r'^\s+([a-z]{2})\s+(".*")\s*$')
NAME_RE = re.compile(r"^TXT_[A-Z0-9_]+$")


class TableError(Exception):
    pass


class Entry:
    def __init__(self, number, name, use, line):
        self.number = number
        self.name = name
        self.use = use
        self.line = line
        self.texts = {}


def check_text(text, where):
    for ch in text:
        if ord(ch) > 0xFF:
            raise TableError(f"{where}: character {ch!r} (U+{ord(ch):04X}) is not Latin-1")
        if ord(ch) < 0x20 or 0x7F <= ord(ch) < 0xA0:
            raise TableError(f"{where}: control character U+{ord(ch):04X} in a text")


def parse_table(path):
    entries = []
    current = None
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.rstrip("\n").rstrip("\r")
            where = f"{path}:{lineno}"
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            head = HEADER_RE.match(line)
            if head:
                current = Entry(int(head.group(1)), head.group(2), head.group(3).strip(), where)
                entries.append(current)
                continue
            text = TEXT_RE.match(line)
            if text:
                if current is None:
                    raise TableError(f"{where}: text before the first number")
                lang, quoted = text.group(1), text.group(2)
                if lang not in LANGUAGES:
                    raise TableError(f"{where}: unknown language '{lang}'")
                if lang in current.texts:
                    raise TableError(f"{where}: second '{lang}' text for {current.number}")
                value = quoted[1:-1]
                check_text(value, where)
                current.texts[lang] = value
                continue
            raise TableError(f"{where}: line is neither a number header nor a text")
    return entries


def validate(entries):
    if not entries:
        raise TableError("the table names no text")
    names = set()
    previous = -1
    for e in entries:
        if e.number <= previous:
            raise TableError(f"{e.line}: number {e.number} does not follow {previous}")
        previous = e.number
        if not NAME_RE.match(e.name):
            raise TableError(f"{e.line}: constant name {e.name} does not start with TXT_")
        if e.name in names:
            raise TableError(f"{e.line}: constant name {e.name} used twice")
        names.add(e.name)
        missing = [lang for lang in LANGUAGES if lang not in e.texts]
        if missing:
            raise TableError(f"{e.line}: {e.name} lacks the languages {', '.join(missing)}")
        if not e.use.isascii():
            raise TableError(f"{e.line}: the description of {e.name} is not plain ASCII")
        if not e.texts["en"]:
            raise TableError(f"{e.line}: {e.name} has an empty English text")


def ini_bytes(entries, table_name):
    by_number = {e.number: e for e in entries}
    lines = [f"; Generated from {table_name}: section n is text number n. Do not edit."]
    for n in range(entries[-1].number + 1):
        lines.append(f"[{n}]")
        e = by_number.get(n)
        if e:
            for lang in LANGUAGES:
                lines.append(f'{lang} = "{e.texts[lang]}"')
    return ("\n".join(lines) + "\n").encode("latin-1")


def ids_header(entries, table_name):
    out = [
        "#pragma once",
        f"// Generated from {table_name} by tools/gentexts.py: do not edit.",
        "// Numbers of the user-interface texts; code asks the text table only by these.",
        '#include "runtime/core/Types.h"',
        "",
        "enum TextId : u32 {",
    ]
    for e in entries:
        out.append(f"    {e.name} = {e.number},  // {e.use}")
    out += [
        "};",
        "",
        "// Sections of the generated text file: every number from 0 to the highest one.",
        f"inline constexpr u32 kTextSectionCount = {entries[-1].number + 1};",
        "",
    ]
    return "\n".join(out)


def list_header(entries, table_name):
    out = [
        "#pragma once",
        f"// Generated from {table_name} by tools/gentexts.py: do not edit.",
        "// Every named text with its constant's name, in number order.",
        '#include "app/TextIds.h"',
        "",
        "struct NamedText {",
        "    TextId id;",
        "    const char* name;",
        "};",
        "",
        "inline constexpr NamedText kNamedTexts[] = {",
    ]
    for e in entries:
        out.append(f'    {{{e.name}, "{e.name}"}},')
    out += ["};", ""]
    return "\n".join(out)


def write_file(path, data):
    if isinstance(data, str):
        data = data.encode("ascii")
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("table")
    parser.add_argument("--ini")
    parser.add_argument("--header")
    parser.add_argument("--list")
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args(argv)
    try:
        entries = parse_table(args.table)
        validate(entries)
    except (TableError, OSError, UnicodeDecodeError) as err:
        print(f"gentexts: {err}", file=sys.stderr)
        return 1
    if args.check:
        return 0
    table_name = "tools/texts.txt"
    if args.ini:
        write_file(args.ini, ini_bytes(entries, table_name))
    if args.header:
        write_file(args.header, ids_header(entries, table_name))
    if args.list:
        write_file(args.list, list_header(entries, table_name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
