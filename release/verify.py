#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
"""Checks that the release makes of what it built, before it trusts it.

    verify.py source TARBALL PREFIX < git ls-tree -r -z --full-tree COMMIT
        The source tarball holds the commit's tree and nothing else: each
        file with its mode and the very bytes git stores (no attribute or
        conversion applied), under PREFIX/.

    verify.py suite JUNIT CTEST_JSON GTEST_LIST [--may-skip NAME=REASON]...
        Every case the suite defines ran and passed: those the test program
        lists (--gtest_list_tests) and those ctest knows (--show-only=json-v1),
        less those the target may skip, which must have skipped for the reason
        given. Prints "PASSED SKIPPED".
"""

import argparse
import hashlib
import json
import re
import sys
import tarfile
import xml.etree.ElementTree as ET


def fail(message):
    sys.exit(f"release: {message}")


def blob_id(data):
    return hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()


def source(args):
    want = {}
    for entry in sys.stdin.buffer.read().split(b"\0"):
        if not entry:
            continue
        meta, path = entry.split(b"\t", 1)
        mode, kind, oid = meta.decode().split()
        if kind != "blob":
            fail(f"the commit holds a {kind} at {path.decode(errors='replace')}, which a tarball cannot")
        want[path.decode("utf-8", "surrogateescape")] = (mode, oid)
    got = {}
    top = args.prefix.rstrip("/") + "/"
    with tarfile.open(args.tarball, "r:gz") as tar:
        for member in tar:
            if not member.name.startswith(top) and member.name + "/" != top:
                fail(f"{args.tarball} holds {member.name}, outside {top}")
            path = member.name[len(top):]
            if member.isdir():
                continue
            if member.issym():
                got[path] = ("120000", blob_id(member.linkname.encode("utf-8", "surrogateescape")))
            elif member.isfile():
                mode = "100755" if member.mode & 0o100 else "100644"
                got[path] = (mode, blob_id(tar.extractfile(member).read()))
            else:
                fail(f"{args.tarball} holds {member.name}, which is neither a file nor a link")
    faults = [f"{p}: missing" for p in sorted(want.keys() - got.keys())]
    faults += [f"{p}: not in the commit" for p in sorted(got.keys() - want.keys())]
    faults += [f"{p}: {'mode' if want[p][0] != got[p][0] else 'content'} differs from the commit's"
               for p in sorted(want.keys() & got.keys()) if want[p] != got[p]]
    if faults:
        fail(f"{args.tarball} is not the commit's tree (git attributes, such as export-ignore "
             f"or eol in the commit's .gitattributes, change what git archive writes):\n  "
             + "\n  ".join(faults[:20]))
    print(f"{len(got)} files, each as the commit holds it")


def gtest_cases(path):
    cases = []
    suite = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if re.match(r"^\S+\.$", line):
                suite = line
            elif suite and re.match(r"^  \S", line):
                cases.append(suite + line.split()[0])
    return cases


def suite(args):
    may_skip = dict(s.split("=", 1) for s in args.may_skip)
    with open(args.ctest_json, encoding="utf-8") as f:
        defined = [t["name"] for t in json.load(f).get("tests", [])]
    listed = gtest_cases(args.gtest_list)
    if not listed:
        fail(f"the test program lists no cases ({args.gtest_list})")
    defined += [name for name in listed if name not in defined]
    ran = {}
    for case in ET.parse(args.junit).getroot().iter("testcase"):
        out = case.findtext("system-out") or ""
        ran[case.get("name")] = (case.get("status"), out)
    faults = []
    passed = skipped = 0
    for name in defined:
        status, out = ran.get(name, (None, ""))
        if status == "run":
            passed += 1
        elif status is None:
            faults.append(f"{name}: did not run")
        elif name in may_skip and status == "notrun" and may_skip[name] in out:
            skipped += 1
        elif status == "notrun":
            faults.append(f"{name}: skipped, and this target may not skip it")
        else:
            faults.append(f"{name}: {status}")
    if faults:
        fail(f"the suite did not run whole ({passed} of the {len(defined)} cases it defines passed):\n  "
             + "\n  ".join(faults))
    print(passed, skipped)


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("source")
    p.add_argument("tarball")
    p.add_argument("prefix")
    p = commands.add_parser("suite")
    p.add_argument("junit")
    p.add_argument("ctest_json")
    p.add_argument("gtest_list")
    p.add_argument("--may-skip", action="append", default=[])
    args = parser.parse_args()
    {"source": source, "suite": suite}[args.command](args)


if __name__ == "__main__":
    main()
