#!/usr/bin/env python3
"""Checks the help pages and writes them in the fonts' 8-bit character set.

Each page is "vantora.<topic>.<language>.hlp", written in UTF-8 in the block format of
the help viewer. The check refuses: a tag other than txt, str, title, img and lnk; a
block cut short by the end of the file; a text line wider than the help window; a
character outside Latin-1; a link to a page that does not exist in the same language;
a topic missing in one of the four languages.
"""
import argparse
import os
import re
import sys

LANGUAGES = ("en", "de", "pt", "it")
# Characters of the 6-pixel normal font that fit beside the scroll bar of the window.
MAX_TEXT = 56
# The title font is 9 pixels wide.
MAX_TITLE = 37
NAME = re.compile(r"^vantora\.([a-z]+)\.(en|de|pt|it)\.hlp$")
FOLLOWING = {"txt": 3, "title": 2, "img": 2, "lnk": 2}


def check(path, lines, pages, language):
    errors = []
    i = 0
    while i < len(lines):
        head = lines[i]
        i += 1
        if not head.startswith("@"):
            if head.strip():
                errors.append(f"{path}:{i}: text outside a block")
            continue
        tag = head[1:].rstrip()
        if tag == "str":
            if i + 2 >= len(lines):
                errors.append(f"{path}:{i}: str block without text")
                break
            j = i + 2
            while j < len(lines) and (j == i + 2 or not lines[j].startswith("@")):
                if len(lines[j]) > MAX_TEXT:
                    errors.append(f"{path}:{j + 1}: line longer than {MAX_TEXT} characters")
                j += 1
            i = j
        elif tag in FOLLOWING:
            count = FOLLOWING[tag]
            if i + count > len(lines):
                errors.append(f"{path}:{i}: {tag} block cut short")
                break
            block = lines[i:i + count]
            if tag == "title" and len(block[1]) > MAX_TITLE:
                errors.append(f"{path}:{i + 2}: title longer than {MAX_TITLE} characters")
            if tag == "lnk":
                if len(block[0]) > MAX_TEXT:
                    errors.append(f"{path}:{i + 1}: link text too long")
                target = block[1]
                if not target.endswith(".hlp") or target[:-4] + "." + language + ".hlp" not in pages:
                    errors.append(f"{path}:{i + 2}: link to a missing page {target}")
            i += count
        else:
            errors.append(f"{path}:{i}: unknown tag {tag}")
    return errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("pages", nargs="+")
    args = parser.parse_args()
    names = {os.path.basename(p): p for p in args.pages}
    errors = []
    topics = {}
    for name in names:
        m = NAME.match(name)
        if not m:
            errors.append(f"{name}: not named vantora.<topic>.<language>.hlp")
            continue
        topics.setdefault(m.group(1), set()).add(m.group(2))
    for topic, langs in sorted(topics.items()):
        for lang in LANGUAGES:
            if lang not in langs:
                errors.append(f"vantora.{topic}.{lang}.hlp is missing")
    converted = {}
    for name, path in sorted(names.items()):
        m = NAME.match(name)
        if not m:
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        lines = text.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        errors += check(path, lines, names, m.group(2))
        try:
            converted[name] = ("\n".join(lines) + "\n").encode("latin-1")
        except UnicodeEncodeError as e:
            errors.append(f"{path}: character outside Latin-1 ({e})")
    if errors:
        print("\n".join(errors), file=sys.stderr)
        return 1
    os.makedirs(args.out, exist_ok=True)
    for name, data in converted.items():
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
