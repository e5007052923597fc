#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
"""The copyright file of the packages, from what the link took.

    notices.py write|check --out OUT --spdx-out SPDX --template copyright.in
        --license LICENSE --contact CONTACT [--sbom-out JSON --map to10.map
        --libc libc.a --musl-copyright FILE --musl-package musl-dev
        --musl-arch arm64 --musl-source musl --musl-source-version 1.2.3-1
        --musl-version 1.2.3-1]

write makes OUT, the license in SPDX form in SPDX (for the RPM) and, for a
musl build, what an SBOM says of the musl it holds in JSON. check writes
nothing and fails unless OUT carries exactly the musl notices that the link
calls for.

A static executable holds the members of musl's libc.a that the link map
lists, and so the notices of musl's copyright file (DEP-5) that cover them.
A member's name is all the link tells of its source, so a `Files:` pattern
under src/ names a member when its file name, less the extension, matches
the member's (memcpy.lo: src/string/arm/memcpy.S) and, when it lies in an
architecture folder (src/string/arm/), that folder is the target's musl
architecture; as in DEP-5, the last paragraph that names a member covers it.
A pattern for a whole architecture folder (src/string/aarch64/*,
arch/mips64/*) applies on that architecture: the first may replace any
member, and arch/ holds the headers that every member is compiled with, less
those that musl lets go without a notice (arch/*/bits/*, arch/*/crt_arch.h).
Other patterns (include/, crt/, ldso/, debian/) name headers and start-up
files that need no notice, or nothing that libc.a holds. `Files: *` covers
the members that nothing else names. Each paragraph taken is printed with
the reason.
"""

import argparse
import json
import os
import platform
import re
import sys

from debian import copyright as dep5

OURS = "2026 The to10 authors"
EXE_FILES = "*/bin/to10"

# musl's own names for its architectures, as its source folders use them.
MUSL_ARCHITECTURES = {
    "aarch64", "arm", "i386", "loongarch64", "m68k", "microblaze", "mips", "mips64", "mipsn32",
    "or1k", "powerpc", "powerpc64", "riscv32", "riscv64", "s390x", "sh", "x32", "x86_64",
}

# SPDX names of the DEP-5 short names that can occur here.
SPDX_NAMES = {
    "Expat": "MIT",
    "MIT": "MIT",
    "BSD-2-clause": "BSD-2-Clause",
    "BSD-3-clause": "BSD-3-Clause",
    "ISC": "ISC",
}


def fail(message):
    sys.exit(f"to10: {message}")


def musl_architecture(multiarch):
    """musl's architecture for a multiarch folder (x86_64-linux-musl,
    arm-linux-musleabihf, mips64el-linux-musl), as musl's configure names it."""
    cpu = multiarch.split("-")[0]
    if re.match(r"x86_64-.*x32$", multiarch):
        return "x32"
    rules = [
        (r"(aarch64|arm|x86_64|s390x|m68k|microblaze|or1k|loongarch64|riscv32|riscv64)", None),
        (r"i[3-6]86$", "i386"),
        (r"mips64", "mips64"),
        (r"mips", "mips"),
        (r"(powerpc64|ppc64)", "powerpc64"),
        (r"(powerpc|ppc)", "powerpc"),
        (r"sh", "sh"),
    ]
    for pattern, arch in rules:
        m = re.match(pattern, cpu)
        if m:
            return arch or m.group(1)
    fail(f"musl's architecture for '{multiarch}' is not known")


def linked_members(map_path):
    """The members of libc.a that the link took, from the map's first section."""
    with open(map_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    text = re.split(r"\n(?:Discarded input sections|Allocating common symbols|Memory Configuration)",
                    text, maxsplit=1)[0]
    members = []
    for m in re.finditer(r"\n[^ \n]*/libc\.a\(([^)\n]+)\)", text):
        if m.group(1) not in members:
            members.append(m.group(1))
    if not members:
        fail(f"the link map {map_path} names no member of libc.a")
    return members


def read_copyright(path):
    try:
        with open(path, encoding="utf-8") as f:
            return dep5.Copyright(f)
    except (dep5.Error, ValueError) as e:
        fail(f"{path} is not a machine-readable copyright file that python3-debian accepts "
             f"(it checks the fields of every paragraph: a missing License or a repeated field "
             f"stops here): {e}")


def stem(name):
    return re.sub(r"\.[^.]*$", "", name)


def copyright_lines(paragraph):
    return [line.strip() for line in (paragraph.copyright or "").split("\n") if line.strip()]


def work_out_notices(musl, musl_path, members, arch):
    """The Files paragraphs of musl's copyright file that cover the linked
    members on arch, in file order, each with the reason it was taken."""
    paragraphs = list(musl.all_files_paragraphs())
    star = None
    taken = []  # (index, reason, applies as a whole)
    covered_by = {}
    for i, p in enumerate(paragraphs):
        if p.files == ("*",):
            star = i
            continue
        reason = ""
        whole = False
        for pattern in p.files:
            m = re.match(r"arch/([^/]+)/(.*)$", pattern)
            if m:
                if m.group(1) in (arch, "*") and not re.match(r"(bits/.*|crt_arch\.h)$", m.group(2)):
                    if not whole:
                        reason = f"{pattern} is compiled into every member"
                    whole = True
                continue
            m = re.match(r"src/(.*)/([^/]+)$", pattern)
            if not m:
                continue
            folders, name = m.group(1).split("/"), m.group(2)
            if any(f in MUSL_ARCHITECTURES and f != arch for f in folders):
                continue
            if name == "*":
                # A whole folder: which members it replaced, the names cannot tell.
                if not whole:
                    reason = f"{pattern} is musl's {arch} code, which may replace any member"
                whole = True
                continue
            glob = dep5.globs_to_re([stem(name)])
            named = [member for member in members if glob.match(stem(member))]
            for member in named:
                covered_by[member] = i
            if named and not whole:
                reason = f"{pattern} names the linked {', '.join(named)}"
        if reason:
            taken.append((i, reason, whole))
    if star is None:
        fail(f"{musl_path} has no 'Files: *' paragraph")
    rest = [member for member in members if member not in covered_by]
    # A member named twice is covered by the last paragraph only: keep just
    # those paragraphs that still cover something, or that apply as a whole.
    kept = [(i, reason) for i, reason, whole in taken if whole or i in covered_by.values()]
    if rest:
        kept.append((star, f"Files: * covers the {len(rest)} linked members that no other "
                           f"paragraph names, such as {rest[0]}"))
    kept.sort()
    return [(paragraphs[i], reason) for i, reason in kept]


def license_text(musl, musl_path, name, paragraph):
    """A license named in musl's file, as a standalone paragraph's text:
    its own paragraph, or the body given in the paragraph itself."""
    for p in musl.all_license_paragraphs():
        if p.license.synopsis == name:
            return p.dump().rstrip("\n")
    body = paragraph["License"].partition("\n")[2]
    if not body:
        fail(f"{musl_path} gives no text for the license {name}")
    return f"License: {name}\n{body}"


def spdx_expression(names):
    spdx = []
    for name in names:
        if name not in SPDX_NAMES:
            fail(f"no SPDX name is known for the license {name}")
        if SPDX_NAMES[name] not in spdx:
            spdx.append(SPDX_NAMES[name])
    return " AND ".join(spdx)


class Notices:
    """What the copyright file must carry: copyright lines, license names
    and the texts of the licenses beyond ours."""

    def __init__(self, args):
        self.copyrights = [OURS]
        self.licenses = ["Expat"]
        self.texts = {}
        self.taken = []
        self.members = []
        self.arch = None
        if not args.map:
            return
        musl = read_copyright(args.musl_copyright)
        self.arch = musl_architecture(os.path.basename(os.path.dirname(args.libc)))
        self.members = linked_members(args.map)
        self.taken = work_out_notices(musl, args.musl_copyright, self.members, self.arch)
        for p, _ in self.taken:
            for line in copyright_lines(p):
                if line not in self.copyrights:
                    self.copyrights.append(line)
            name = p.license.synopsis
            if name not in self.licenses:
                self.licenses.append(name)
                self.texts[name] = license_text(musl, args.musl_copyright, name, p)

    def musl_licenses(self):
        names = []
        for p, _ in self.taken:
            if p.license.synopsis not in names:
                names.append(p.license.synopsis)
        return names


def system_name():
    """The system whose musl package was linked, such as "Debian GNU/Linux 13"."""
    os_release = platform.freedesktop_os_release()
    return " ".join(v for v in (os_release.get("NAME", os_release["ID"]), os_release.get("VERSION_ID", "")) if v)


def substitute(template, values):
    return re.sub(r"@(\w+)@", lambda m: values.get(m.group(1), ""), template)


def write(args, notices):
    with open(args.license, encoding="utf-8") as f:
        expat = f.read()
    expat = expat[expat.find("Permission is hereby granted"):].strip()
    expat = expat.replace("\n\n", "\n.\n").replace("\n", "\n ")
    values = {
        "CPACK_PACKAGE_CONTACT": args.contact,
        "to10_expat_text": " " + expat,
        "to10_libc_files": "",
        "to10_libc_license": "".join(f"\n\n{notices.texts[n]}" for n in notices.licenses[1:]),
    }
    if notices.taken:
        for p, reason in notices.taken:
            print(f"to10: musl notice taken, {copyright_lines(p)[0]}: {reason}")
        values["to10_libc_files"] = (
            f"\nFiles: {EXE_FILES}\n"
            "Copyright: " + "\n           ".join(notices.copyrights) + "\n"
            "License: " + " and ".join(notices.licenses) + "\n"
            "Comment: The executable is linked statically against musl\n"
            f" (source package {args.musl_source}, version {args.musl_source_version},\n"
            f" as {system_name()} ships it) for {notices.arch} and so holds code of both.\n"
            " musl's notices for the parts of it that the link took are given here\n"
            f" as its Debian package {args.musl_package} gives them in {args.musl_copyright}.\n")
    with open(args.template, encoding="utf-8") as f:
        text = substitute(f.read(), values)
    write_file(args.out, text)
    write_file(args.spdx_out, spdx_expression(notices.licenses) + "\n")
    if args.sbom_out:
        os_release = platform.freedesktop_os_release()
        sbom = {
            "package": args.musl_package,
            "architecture": args.musl_arch,
            "version": args.musl_version,
            "source": args.musl_source,
            "source_version": args.musl_source_version,
            "distribution": os_release["ID"],
            "distribution_name": os_release.get("NAME", os_release["ID"]),
            "distribution_version": os_release.get("VERSION_ID", ""),
            "musl_architecture": notices.arch,
            "license": spdx_expression(notices.musl_licenses()),
            "executable_license": spdx_expression(notices.licenses),
            "notices": [{"copyright": copyright_lines(p), "license": p.license.synopsis, "reason": reason}
                        for p, reason in notices.taken],
        }
        write_file(args.sbom_out, json.dumps(sbom, indent=2, sort_keys=True) + "\n")


def write_file(path, text):
    with open(path + ".new", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".new", path)


def check(args, notices):
    """Fails unless OUT carries what the link calls for, and nothing more."""
    if not notices.taken:
        fail("the check needs --map, --libc and --musl-copyright")
    ours = read_copyright(args.out)
    exe = [p for p in ours.all_files_paragraphs() if p.files == (EXE_FILES,)]
    if not exe:
        fail(f"{args.out} has no 'Files: {EXE_FILES}' paragraph")
    carried = copyright_lines(exe[0])
    carried_names = exe[0].license.synopsis.split(" and ")
    our_texts = {p.license.synopsis: p.dump().rstrip("\n") for p in ours.all_license_paragraphs()}
    faults = [f"the notice '{line}' is missing" for line in notices.copyrights if line not in carried]
    faults += [f"the license {name} is not in 'License: {exe[0].license.synopsis}'"
               for name in notices.licenses if name not in carried_names]
    faults += [f"the text of 'License: {name}' is missing or differs"
               for name, text in notices.texts.items() if our_texts.get(name) != text]
    faults += [f"'{line}' is carried, but no linked code is under that notice"
               for line in carried if line not in notices.copyrights]
    faults += [f"the license {name} is carried, but no linked code is under it"
               for name in carried_names if name not in notices.licenses]
    if faults:
        fail(f"{args.out} does not carry what the link calls for:\n  " + "\n  ".join(faults))
    print(f"to10: {args.out}: the {len(notices.members)} linked members of libc.a are covered by "
          f"the {len(notices.taken)} musl notices it carries")


def main():
    parser = argparse.ArgumentParser(description="Works out the copyright file from the link.")
    parser.add_argument("mode", choices=["write", "check"])
    for name in ["out", "spdx-out", "template", "license", "contact"]:
        parser.add_argument(f"--{name}", required=True)
    for name in ["sbom-out", "map", "libc", "musl-copyright", "musl-package", "musl-arch",
                 "musl-source", "musl-source-version", "musl-version"]:
        parser.add_argument(f"--{name}", default="")
    args = parser.parse_args()
    notices = Notices(args)
    if args.mode == "check":
        check(args, notices)
    else:
        write(args, notices)


if __name__ == "__main__":
    main()
