#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
"""The release's record of how it was built, in the manner of a Debian
.buildinfo: the source (commit, tree, time), then a paragraph per build root
with its Debian release and every package it held, at its exact version.

    buildinfo.py write --version V --commit C --tree T --epoch E
                       --root CODENAME FOLDER "TARGET..." [--root ...] --out FILE
    buildinfo.py show FILE FIELD      the first paragraph's FIELD
    buildinfo.py roots FILE           a line per root: CODENAME TARGET...
    buildinfo.py pins FILE CODENAME   the root's packages, "NAME:ARCH VERSION"
"""

import argparse
import email.utils
import re
import subprocess
import sys

from debian import deb822

PACKAGE = re.compile(r"^([a-z0-9][a-z0-9+.-]*):([a-z0-9-]+) \(= ([^ ()]+)\)$")


def fail(message):
    sys.exit(f"buildinfo: {message}")


def os_release(folder):
    values = {}
    with open(f"{folder}/etc/os-release", encoding="utf-8") as f:
        for line in f:
            name, sep, value = line.strip().partition("=")
            if sep:
                values[name] = value.strip('"')
    return values


def installed(folder):
    out = subprocess.run(
        ["dpkg-query", f"--admindir={folder}/var/lib/dpkg", "-W",
         "-f=${db:Status-Abbrev}\t${Package}:${Architecture}\t${Version}\n"],
        check=True, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        status, name, version = line.split("\t")
        if status.startswith("ii"):
            rows.append(f"{name} (= {version})")
    return sorted(rows)


def write(args):
    head = deb822.Deb822()
    head["Format"] = "1.0"
    head["Source"] = "to10"
    head["Version"] = args.version
    head["Commit"] = args.commit
    head["Tree"] = args.tree
    head["Source-Date-Epoch"] = str(args.epoch)
    head["Date"] = email.utils.formatdate(args.epoch, usegmt=True)
    head["Build-Architecture"] = args.arch
    head["Targets"] = " ".join(t for _, _, targets in args.root for t in targets.split())
    head["Build-Roots"] = " ".join(codename for codename, _, _ in args.root)
    paragraphs = [head]
    for codename, folder, targets in args.root:
        system = os_release(folder)
        if system.get("VERSION_CODENAME") != codename:
            fail(f"{folder} is not a root of {codename}")
        root = deb822.Deb822()
        root["Build-Root"] = codename
        root["Distribution"] = f"{system['ID']} {system.get('VERSION_ID', '')}".strip()
        root["Targets"] = targets
        root["Installed-Build-Depends"] = "\n " + ",\n ".join(installed(folder))
        paragraphs.append(root)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(p.dump() for p in paragraphs))


def read(path):
    with open(path, encoding="utf-8") as f:
        paragraphs = list(deb822.Deb822.iter_paragraphs(f))
    if not paragraphs or paragraphs[0].get("Source") != "to10" or paragraphs[0].get("Format") != "1.0":
        fail(f"{path} is not a to10 buildinfo")
    return paragraphs


def pins(paragraph):
    rows = []
    for item in paragraph.get("Installed-Build-Depends", "").split(","):
        item = " ".join(item.split())
        if not item:
            continue
        m = PACKAGE.match(item)
        if not m:
            fail(f"cannot read the package '{item}'")
        rows.append(f"{m.group(1)}:{m.group(2)} {m.group(3)}")
    return rows


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    w = sub.add_parser("write")
    w.add_argument("--version", required=True)
    w.add_argument("--commit", required=True)
    w.add_argument("--tree", required=True)
    w.add_argument("--epoch", type=int, required=True)
    w.add_argument("--arch", required=True)
    w.add_argument("--root", nargs=3, action="append", required=True, metavar=("CODENAME", "FOLDER", "TARGETS"))
    w.add_argument("--out", required=True)
    s = sub.add_parser("show")
    s.add_argument("file")
    s.add_argument("field")
    r = sub.add_parser("roots")
    r.add_argument("file")
    p = sub.add_parser("pins")
    p.add_argument("file")
    p.add_argument("codename")
    args = parser.parse_args()

    if args.command == "write":
        write(args)
    elif args.command == "show":
        value = read(args.file)[0].get(args.field)
        if value is None:
            fail(f"{args.file} has no {args.field}")
        print(value)
    elif args.command == "roots":
        for paragraph in read(args.file)[1:]:
            print(paragraph["Build-Root"], paragraph["Targets"])
    else:
        for paragraph in read(args.file)[1:]:
            if paragraph.get("Build-Root") == args.codename:
                print("\n".join(pins(paragraph)))
                return
        fail(f"{args.file} has no root of {args.codename}")


if __name__ == "__main__":
    main()
