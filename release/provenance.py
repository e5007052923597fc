#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
"""The release's SLSA provenance (v1 predicate), from its buildinfo: the
commit and tree it was built from, its source tarball, each build root's
Debian release and targets, and every package the roots held, as
resolved dependencies named by purl. It depends on the buildinfo and
SHA256SUMS alone, so that the same release gives the same bytes.

    provenance.py BUILDINFO SHA256SUMS      the predicate, as JSON, on stdout
"""

import json
import re
import sys
import urllib.parse

import buildinfo

BUILD_TYPE = "urn:to10:release-build:v1"
BUILDER_ID = "urn:to10:builder:release-build"


def purl_part(text):
    # As the purl specification encodes a name or a version: ':' stays.
    return urllib.parse.quote(text, safe=":")


def package_purl(pin, distribution):
    """pin: "NAME:ARCH VERSION"; distribution: the root's, as "debian 13"."""
    name_arch, version = pin.split(" ")
    name, arch = name_arch.rsplit(":", 1)
    vendor, _, release = distribution.partition(" ")
    return (f"pkg:deb/{vendor}/{purl_part(name)}@{purl_part(version)}"
            f"?arch={arch}&distro={vendor}-{release}")


def tarball(sums_path, version):
    """The source tarball's SHA-256, as SHA256SUMS gives it."""
    name = f"to10-{version}.tar.gz"
    with open(sums_path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^([0-9a-f]{64})  (.+)$", line.rstrip("\n"))
            if m and m.group(2) == name:
                return {"name": name, "digest": {"sha256": m.group(1)}}
    sys.exit(f"provenance: {sums_path} does not list {name}")


def root_description(paragraph):
    return {"buildRoot": paragraph["Build-Root"], "distribution": paragraph["Distribution"],
            "targets": paragraph["Targets"].split()}


def root_packages(paragraph):
    return [{"uri": package_purl(pin, paragraph["Distribution"])} for pin in buildinfo.pins(paragraph)]


def predicate(buildinfo_path, sums_path):
    head, *roots = buildinfo.read(buildinfo_path)
    source = {"name": "to10", "digest": {"gitCommit": head["Commit"], "gitTree": head["Tree"]}}
    dependencies = [source, tarball(sums_path, head["Version"])]
    for paragraph in roots:
        dependencies += root_packages(paragraph)
    return {
        "buildDefinition": {
            "buildType": BUILD_TYPE,
            "externalParameters": {"version": head["Version"], "commit": head["Commit"],
                                   "targets": head["Targets"].split()},
            "internalParameters": {"sourceDateEpoch": int(head["Source-Date-Epoch"]),
                                   "buildArchitecture": head["Build-Architecture"],
                                   "buildRoots": [root_description(p) for p in roots]},
            "resolvedDependencies": dependencies,
        },
        "runDetails": {"builder": {"id": BUILDER_ID}},
    }


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    json.dump(predicate(sys.argv[1], sys.argv[2]), sys.stdout, indent=1, sort_keys=True)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
