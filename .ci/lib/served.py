#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
"""What a folder served as BASE gives clients, checked as they read it:

    served.py FOLDER OLD NEW

apt's first read (InRelease, with Release and Release.gpg, of each suite)
the RPM repository's (repodata/repomd.xml with its signature) and each
pacman repository's (to10.db with its signature) must each be, byte for
byte, all OLD's or all NEW's; every file they name, and every file that
those name, must be there with the checksum named (apt's under its name
and under by-hash/), as must every file of a SHA256SUMS, and no link may
name nothing. Prints the state of each ("apt stable: new"), then a
line for each fault; exits 1 if there is one.
"""

import gzip
import hashlib
import os
import sys
import tarfile
import xml.etree.ElementTree as ET

from debian import deb822

RPM = "{http://linux.duke.edu/metadata/repo}"
COMMON = "{http://linux.duke.edu/metadata/common}"


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def content(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def state(folder, old, new, names):
    """old or new, when every one of names has that tree's bytes."""
    got = [content(os.path.join(folder, n)) for n in names]
    for label, tree in (("old", old), ("new", new)):
        if got == [content(os.path.join(tree, n)) for n in names]:
            return label
    return None


def has(path, digest, faults):
    if not os.path.isfile(path):
        faults.append(f"{path}: missing")
    elif sha256(path) != digest:
        faults.append(f"{path}: not the SHA-256 named")


def apt_suite(folder, suite, faults):
    dists = os.path.join(folder, "apt", "dists", suite)
    with open(os.path.join(dists, "Release"), encoding="utf-8") as f:
        release = deb822.Release(f)
    for entry in release["SHA256"]:
        name = entry["name"]
        has(os.path.join(dists, name), entry["sha256"], faults)
        by_hash = os.path.join(dists, os.path.dirname(name), "by-hash", "SHA256", entry["sha256"])
        has(by_hash, entry["sha256"], faults)
        if os.path.basename(name) == "Packages" and os.path.isfile(os.path.join(dists, name)):
            with open(os.path.join(dists, name), encoding="utf-8") as f:
                for package in deb822.Packages.iter_paragraphs(f):
                    has(os.path.join(folder, "apt", package["Filename"]), package["SHA256"], faults)


def rpm_repository(folder, faults):
    rpm = os.path.join(folder, "rpm")
    root = ET.parse(os.path.join(rpm, "repodata", "repomd.xml")).getroot()
    for data in root.findall(f"{RPM}data"):
        href = data.find(f"{RPM}location").get("href")
        has(os.path.join(rpm, href), data.find(f"{RPM}checksum").text, faults)
        if data.get("type") == "primary" and os.path.isfile(os.path.join(rpm, href)):
            with gzip.open(os.path.join(rpm, href)) as f:
                for package in ET.parse(f).getroot().findall(f"{COMMON}package"):
                    location = package.find(f"{COMMON}location").get("href")
                    has(os.path.join(rpm, location), package.find(f"{COMMON}checksum").text, faults)


def pacman_repository(folder, arch, faults):
    """Every package that ARCH's to10.db names, with its signature."""
    where = os.path.join(folder, "pacman", arch)
    with tarfile.open(os.path.join(where, "to10.db")) as db:
        for member in db.getmembers():
            if member.name.endswith("/desc"):
                fields = db.extractfile(member).read().decode().split("\n")
                name = fields[fields.index("%FILENAME%") + 1]
                has(os.path.join(where, name), fields[fields.index("%SHA256SUM%") + 1], faults)
                if not os.path.isfile(os.path.join(where, name + ".sig")):
                    faults.append(f"{os.path.join(where, name)}.sig: missing")


def sums(folder, faults):
    for top, dirs, files in os.walk(folder):
        if "SHA256SUMS" in files:
            with open(os.path.join(top, "SHA256SUMS"), encoding="utf-8") as f:
                for line in f:
                    digest, name = line.split()
                    has(os.path.join(top, name), digest, faults)
        for name in dirs + files:
            path = os.path.join(top, name)
            if os.path.islink(path) and not os.path.exists(path):
                faults.append(f"{path}: a link to nothing")


def main():
    folder, old, new = sys.argv[1:]
    faults = []
    dists = os.path.join(new, "apt", "dists")
    for suite in sorted(os.listdir(dists)):
        names = [f"apt/dists/{suite}/{n}" for n in ("InRelease", "Release", "Release.gpg")]
        label = state(folder, old, new, names)
        print(f"apt {suite}: {label or 'neither'}")
        if label is None:
            faults.append(f"apt/dists/{suite}: InRelease, Release and Release.gpg are not all OLD's or all NEW's")
        else:
            apt_suite(folder, suite, faults)
    label = state(folder, old, new, ["rpm/repodata/repomd.xml", "rpm/repodata/repomd.xml.asc"])
    print(f"rpm: {label or 'neither'}")
    if label is None:
        faults.append("rpm/repodata: repomd.xml and its signature are not both OLD's or both NEW's")
    else:
        rpm_repository(folder, faults)
    pacman = os.path.join(new, "pacman")
    for arch in sorted(os.listdir(pacman)) if os.path.isdir(pacman) else []:
        if not os.path.isfile(os.path.join(pacman, arch, "to10.db")):
            continue
        label = state(folder, old, new, [f"pacman/{arch}/to10.db", f"pacman/{arch}/to10.db.sig"])
        print(f"pacman {arch}: {label or 'neither'}")
        if label is None:
            faults.append(f"pacman/{arch}: to10.db and its signature are not both OLD's or both NEW's")
        else:
            pacman_repository(folder, arch, faults)
    sums(folder, faults)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
