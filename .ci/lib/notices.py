#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
"""CI's own check of a package's copyright file against musl's, with
python3-debian's parser:

    notices.py OURS MUSL HOLDER LICENSE

OURS carries our notice, musl's `Files: *` notices and, unless HOLDER is -,
those of the musl paragraph that names HOLDER, and nothing else, for the
executable; its License field is LICENSE; and it carries the text of each
license it names beyond Expat exactly as musl's file gives it.
"""

import sys

from debian import copyright as dep5


def lines(paragraph):
    return [line.strip() for line in paragraph.copyright.split("\n") if line.strip()]


def main():
    ours_path, musl_path, holder, field = sys.argv[1:]
    with open(ours_path, encoding="utf-8") as f:
        ours = dep5.Copyright(f)
    with open(musl_path, encoding="utf-8") as f:
        musl = dep5.Copyright(f)
    paragraphs = list(musl.all_files_paragraphs())
    want = ["2026 The to10 authors"] + lines(next(p for p in paragraphs if p.files == ("*",)))
    if holder != "-":
        want += lines(next(p for p in paragraphs if holder in p.copyright))
    exe = next((p for p in ours.all_files_paragraphs() if p.files == ("*/bin/to10",)), None)
    if exe is None:
        sys.exit(f"{ours_path} has no 'Files: */bin/to10' paragraph")
    faults = []
    if lines(exe) != want:
        faults.append(f"copyright lines: {lines(exe)}, expected {want}")
    if exe.license.synopsis != field:
        faults.append(f"License: {exe.license.synopsis}, expected {field}")
    theirs = {p.license.synopsis: p.dump() for p in musl.all_license_paragraphs()}
    carried = {p.license.synopsis: p.dump() for p in ours.all_license_paragraphs()}
    for name in field.split(" and "):
        if name != "Expat" and carried.get(name) != theirs.get(name):
            faults.append(f"the text of {name} differs from musl's")
    if faults:
        sys.exit("\n".join(faults))
    print(f"notices: {'Files: * only' if holder == '-' else holder}; License: {field}")


if __name__ == "__main__":
    main()
