#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
"""pacman packages, made the way makepkg makes them, without makepkg: a tar
of .PKGINFO, .MTREE (and .INSTALL) and the files, compressed with zstd. Run
in a build root (python3, bsdtar of libarchive-tools, gzip, zstd; python3-debian
and rpm for `to10`); and the databases of a repository of them, as repo-add
makes them (python3 and zstd).

    pacman.py tree DIR --name N --version V --release R --arch A --description TEXT
                       --license SPDX --packager TEXT --time EPOCH [--url URL]
                       [--install FILE] --out FOLDER
        A package of the files under DIR, as they are to be installed
        (usr/...): FOLDER/N-V-R-A.pkg.tar.zst.

    pacman.py to10 DEB RPM --arch A --time EPOCH --out FOLDER
        A target's to10 package, of its .deb's executable, man page and
        copyright file (the last in /usr/share/licenses/to10/, where Arch
        keeps licenses); its fields are the .deb's and the .rpm's, which the
        same build made: pkgname, pkgver, pkgdesc (the summary) and packager
        from the .deb, pkgrel and license (SPDX) from the .rpm.

    pacman.py database --name NAME --time EPOCH --out FOLDER PACKAGE...
        FOLDER/ARCH/NAME.db.tar.gz and FOLDER/ARCH/NAME.files.tar.gz for
        each architecture of a package (those of arch any go into every
        one), the databases of a repository of those packages: each
        package's newest version,
        as pacman orders versions, with the fields repo-add gives it (the
        .files one with its files too). repo-add dates their entries by the
        clock; here every entry is owned by root and dated EPOCH, in C
        order, gzipped with no name or time, so the same packages and time
        give the same bytes. No %PGPSIG%: pacman 6.0 and 7.0 both fetch each
        package's .sig file beside it, and require it.

Every entry is owned by root and dated EPOCH, folders and executables have
mode 0755 and other files 0644, and the entries are in a fixed order, so the
same files and fields give the same bytes, whatever the folder, the umask or
the user. makepkg itself records its folders in a .BUILDINFO, and refuses to
run as root; a .BUILDINFO would also name Arch packages the package was not
built with, so there is none: the release's buildinfo records the roots.
"""

import argparse
import gzip
import hashlib
import io
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile

# Each value is one line of text (PKGINFO keeps to one line a keyword).
ONE_LINE = re.compile(r"^[^\x00-\x1f\x7f]*$")
# What makepkg's checks take for each, and how they say it.
FORMS = {
    "name": (re.compile(r"^[A-Za-z0-9+_@][A-Za-z0-9+_.@-]*$"),
             "a pkgname makepkg takes: ASCII letters, digits and +_.@-, starting with neither - nor ."),
    "version": (re.compile(r"^[!-,.0-9;-~]+$"),
                "a pkgver makepkg takes: printable ASCII without a hyphen, colon, slash or space"),
    "release": (re.compile(r"^[0-9]+(\.[0-9]+)?$"), "a pkgrel makepkg takes: a whole number, or two joined by a dot"),
    "arch": (re.compile(r"^[A-Za-z0-9_]+$"), "an arch makepkg takes: ASCII letters, digits and _"),
}
# What to10's package takes from its .deb, and where it puts it.
TO10_FILES = {
    "usr/bin/to10": "usr/bin/to10",
    "usr/share/man/man1/to10.1.gz": "usr/share/man/man1/to10.1.gz",
    "usr/share/doc/to10/copyright": "usr/share/licenses/to10/copyright",
}
# The .MTREE keywords of makepkg 6.0, which bsdtar writes: pacman 6.0's
# -Qkk checks each file's MD5, pacman 7's its SHA-256.
MTREE_OPTIONS = "!all,use-set,type,uid,gid,mode,time,size,md5,sha256,link"
# Owned by root whoever runs this, and nothing of the filesystem's own.
OWNERS = ["--uid", "0", "--gid", "0", "--uname", "root", "--gname", "root"]


def fail(message):
    sys.exit(f"pacman: {message}")


def check_fields(fields):
    for key, value in fields.items():
        if not isinstance(value, str) or not ONE_LINE.match(value):
            fail(f"--{key} '{value}' is not one line of text")
        form, why = FORMS.get(key, (None, None))
        if form and not form.match(value):
            fail(f"--{key} '{value}' is not {why}")
    for key in ("description", "license", "packager"):
        if not fields[key].strip():
            fail(f"--{key} is empty")


def walk(top):
    """Every entry under top, as relative paths in C order (makepkg's)."""
    found = []
    for folder, folders, files in os.walk(top):
        for name in folders + files:
            found.append(os.path.relpath(os.path.join(folder, name), top))
    return sorted(found, key=os.fsencode)


def settle(stage, paths):
    """Modes as a package's entries have them, whatever the umask; gives the
    size, as makepkg counts it: the bytes of the regular files, each inode
    once."""
    inodes = {}
    for path in paths:
        full = os.path.join(stage, path)
        st = os.lstat(full)
        if stat.S_ISLNK(st.st_mode):
            continue
        if stat.S_ISDIR(st.st_mode) or (stat.S_ISREG(st.st_mode) and st.st_mode & 0o111):
            os.chmod(full, 0o755)
        elif stat.S_ISREG(st.st_mode):
            os.chmod(full, 0o644)
        else:
            fail(f"{path} is neither a file, a folder nor a symbolic link")
        if stat.S_ISREG(st.st_mode):
            inodes[(st.st_dev, st.st_ino)] = st.st_size
    return sum(inodes.values())


def pkginfo(fields, size, epoch):
    """The .PKGINFO, in the order and form makepkg 7 writes it."""
    lines = [
        "# Generated by to10's release/libexec/pacman.py",
        f"pkgname = {fields['name']}",
        f"pkgbase = {fields['name']}",
        "xdata = pkgtype=pkg",
        f"pkgver = {fields['version']}-{fields['release']}",
        f"pkgdesc = {' '.join(fields['description'].split())}",
        f"url = {fields['url']}",
        f"builddate = {epoch}",
        f"packager = {fields['packager']}",
        f"size = {size}",
        f"arch = {fields['arch']}",
        f"license = {fields['license']}",
    ]
    return "\n".join(lines) + "\n"


def run(command, cwd, stdin_data, stdout):
    done = subprocess.run(command, cwd=cwd, input=stdin_data, stdout=stdout, stderr=subprocess.PIPE)
    if done.returncode != 0:
        fail(f"{' '.join(command)} failed ({done.returncode}): {done.stderr.decode(errors='replace').strip()}")
    return done.stdout


def listing(paths):
    return b"".join(os.fsencode(p) + b"\0" for p in paths)


def package(tree, fields, install, epoch, out):
    """The package of tree's files and fields, written whole into out."""
    check_fields(fields)
    if not os.path.isdir(tree):
        fail(f"{tree} is not a folder")
    with tempfile.TemporaryDirectory(prefix="to10-pacman.") as work:
        stage = os.path.join(work, "stage")
        shutil.copytree(tree, stage, symlinks=True)
        files = walk(stage)
        if not files:
            fail(f"{tree} holds nothing to package")
        ours = [p for p in files if p.startswith(".") and os.sep not in p]
        if ours:
            fail(f"{tree} holds {', '.join(ours)}: the package's own files are made here")
        size = settle(stage, files)
        meta = [".PKGINFO"]
        with open(os.path.join(stage, ".PKGINFO"), "w", encoding="utf-8") as f:
            f.write(pkginfo(fields, size, epoch))
        if install:
            shutil.copyfile(install, os.path.join(stage, ".INSTALL"))
            meta.append(".INSTALL")
        for path in meta:
            os.chmod(os.path.join(stage, path), 0o644)
        entries = sorted(meta + files, key=os.fsencode)
        for path in entries:
            os.utime(os.path.join(stage, path), (epoch, epoch), follow_symlinks=False)
        # .MTREE lists every other entry, with its checksum, gzipped with no
        # name or time, as makepkg has it.
        mtree = run(["bsdtar", "-cnf", "-", "--format=mtree", f"--options={MTREE_OPTIONS}", *OWNERS,
                     "--null", "--files-from", "-"], stage, listing(entries), subprocess.PIPE)
        with open(os.path.join(stage, ".MTREE"), "wb") as f:
            f.write(run(["gzip", "-c", "-f", "-n"], stage, mtree, subprocess.PIPE))
        os.chmod(os.path.join(stage, ".MTREE"), 0o644)
        os.utime(os.path.join(stage, ".MTREE"), (epoch, epoch))
        entries = sorted(entries + [".MTREE"], key=os.fsencode)
        archive = run(["bsdtar", "--no-fflags", "--no-read-sparse", "--no-xattrs", "--no-acls", *OWNERS,
                       "-cnf", "-", "--null", "--files-from", "-"], stage, listing(entries), subprocess.PIPE)
        name = f"{fields['name']}-{fields['version']}-{fields['release']}-{fields['arch']}.pkg.tar.zst"
        partial = os.path.join(out, f".{name}.partial")
        try:
            with open(partial, "wb") as f:
                run(["zstd", "-c", "-z", "-q", "-"], stage, archive, f)
            os.chmod(partial, 0o644)
            os.replace(partial, os.path.join(out, name))
        finally:
            if os.path.exists(partial):
                os.remove(partial)
    return name


def rpm_query(path, fmt):
    done = subprocess.run(["rpm", "-qp", "--nosignature", "--qf", fmt, path], capture_output=True, text=True)
    if done.returncode != 0:
        fail(f"cannot read {path}: {done.stderr.strip()}")
    return done.stdout


def to10(args):
    """The target's to10 package, of its .deb's files."""
    # Only here: the other commands run where python3-debian is not.
    from debian import debfile

    deb = debfile.DebFile(args.deb)
    control = deb.debcontrol()
    rpm_name, rpm_version, release, license_expression = rpm_query(
        args.rpm, "%{NAME}\t%{VERSION}\t%{RELEASE}\t%{LICENSE}").split("\t")
    if (rpm_name, rpm_version) != (control["Package"], control["Version"]):
        fail(f"{args.rpm} is {rpm_name} {rpm_version}, but {args.deb} is {control['Package']} {control['Version']}")
    fields = {
        "name": control["Package"],
        "version": control["Version"],
        "release": release,
        "arch": args.arch,
        "description": control["Description"].split("\n")[0],
        "license": license_expression,
        "packager": control["Maintainer"],
        "url": control.get("Homepage", ""),
    }
    data = deb.data.tgz()
    with tempfile.TemporaryDirectory(prefix="to10-pacman-tree.") as tree:
        taken = set()
        for member in data.getmembers():
            name = re.sub(r"^\./", "", member.name)
            if name in TO10_FILES and member.isfile():
                target = os.path.join(tree, TO10_FILES[name])
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(data.extractfile(member).read())
                os.chmod(target, member.mode & 0o777)
                taken.add(name)
        missing = sorted(set(TO10_FILES) - taken)
        if missing:
            fail(f"{args.deb} has no {', '.join('/' + m for m in missing)}")
        print(package(tree, fields, None, args.time, args.out))


def tree(args):
    fields = {key: getattr(args, key) for key in
              ("name", "version", "release", "arch", "description", "license", "packager", "url")}
    print(package(args.dir, fields, args.install, args.time, args.out))

def segment_compare(a, b):
    """alpm's rpmvercmp: runs of digits or of letters, compared in turn,
    whatever separates them (ASCII, as in the C locale)."""
    digits, letters = "0123456789", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    alnum = digits + letters
    if a == b:
        return 0
    i = j = 0
    while i < len(a) and j < len(b):
        i0, j0 = i, j
        while i < len(a) and a[i] not in alnum:
            i += 1
        while j < len(b) and b[j] not in alnum:
            j += 1
        if i == len(a) or j == len(b):
            break
        # More separators: the newer.
        if i - i0 != j - j0:
            return -1 if i - i0 < j - j0 else 1
        run_of = digits if a[i] in digits else letters
        k, m = i, j
        while k < len(a) and a[k] in run_of:
            k += 1
        while m < len(b) and b[m] in run_of:
            m += 1
        one, two = a[i:k], b[j:m]
        if not two:
            # A number against letters: the number is newer.
            return 1 if run_of is digits else -1
        if run_of is digits:
            one, two = one.lstrip("0"), two.lstrip("0")
            if len(one) != len(two):
                return 1 if len(one) > len(two) else -1
        if one != two:
            return 1 if one > two else -1
        i, j = k, m
    rest_a, rest_b = a[i:], b[j:]
    if not rest_a and not rest_b:
        return 0
    # What is left decides: letters (such as rc1) are older, anything else newer.
    if (not rest_a and rest_b[:1] not in letters) or (rest_a[:1] and rest_a[:1] in letters):
        return -1
    return 1


def version_compare(a, b):
    """pacman's order of EPOCH:VERSION-RELEASE (vercmp)."""
    def split(full):
        epoch, sep, rest = full.partition(":")
        if not sep:
            epoch, rest = "0", full
        version, sep, release = rest.rpartition("-")
        return (epoch or "0", version, release) if sep else (epoch or "0", rest, None)
    (e1, v1, r1), (e2, v2, r2) = split(a), split(b)
    result = segment_compare(e1, e2) or segment_compare(v1, v2)
    if result == 0 and r1 is not None and r2 is not None:
        result = segment_compare(r1, r2)
    return result


def package_facts(path):
    """A package file's .PKGINFO fields (a list of values for each) and
    entries, as bsdtar lists them (folders with a trailing slash)."""
    archive = run(["zstd", "-dcq", "--", path], None, None, subprocess.PIPE)
    with tarfile.open(fileobj=io.BytesIO(archive), mode="r:") as tar:
        members = tar.getmembers()
        fields = {}
        for line in tar.extractfile(".PKGINFO").read().decode().splitlines():
            key, sep, value = line.partition(" = ")
            if sep and not key.startswith("#"):
                fields.setdefault(key.strip(), []).append(" ".join(value.split()))
    entries = sorted({m.name + ("/" if m.isdir() else "") for m in members if not m.name.startswith(".")},
                     key=os.fsencode)
    return fields, entries, archive


def entry(fields):
    """One field of a database entry, as repo-add writes it; nothing for an
    empty one."""
    lines = []
    for key, values in fields:
        values = [v for v in values if v]
        if values:
            lines += [f"%{key}%", *values, ""]
    return "\n".join(lines) + "\n" if lines else ""


def desc(path, fields):
    """The desc of a package, in repo-add's order of fields."""
    with open(path, "rb") as f:
        data = f.read()

    def one(key):
        return fields.get(key, [""])[:1]

    return entry([
        ("FILENAME", [os.path.basename(path)]),
        ("NAME", one("pkgname")),
        ("BASE", one("pkgbase")),
        ("VERSION", one("pkgver")),
        ("DESC", one("pkgdesc")),
        ("GROUPS", fields.get("group", [])),
        ("CSIZE", [str(len(data))]),
        ("ISIZE", one("size")),
        ("MD5SUM", [hashlib.md5(data).hexdigest()]),
        ("SHA256SUM", [hashlib.sha256(data).hexdigest()]),
        ("URL", one("url")),
        ("LICENSE", fields.get("license", [])),
        ("ARCH", one("arch")),
        ("BUILDDATE", one("builddate")),
        ("PACKAGER", one("packager")),
        ("REPLACES", fields.get("replaces", [])),
        ("CONFLICTS", fields.get("conflict", [])),
        ("PROVIDES", fields.get("provides", [])),
        ("DEPENDS", fields.get("depend", [])),
        ("OPTDEPENDS", fields.get("optdepend", [])),
        ("MAKEDEPENDS", fields.get("makedepend", [])),
        ("CHECKDEPENDS", fields.get("checkdepend", [])),
    ])


def tar_gz(members, epoch):
    """A gzipped tar of (name, bytes or None for a folder), in that order,
    owned by root and dated epoch, as repo-add's bsdtar writes it."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w:", format=tarfile.USTAR_FORMAT) as tar:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.mtime, info.uid, info.gid, info.uname, info.gname = epoch, 0, 0, "root", "root"
            if data is None:
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                tar.addfile(info)
            else:
                info.mode, info.size = 0o644, len(data)
                tar.addfile(info, io.BytesIO(data))
    out = io.BytesIO()
    with gzip.GzipFile(filename="", fileobj=out, mode="wb", mtime=0) as f:
        f.write(raw.getvalue())
    return out.getvalue()


def newest_of(packages):
    """For each package name, its newest version's (path, version, fields,
    entries)."""
    newest = {}
    for path, fields, entries in packages:
        name, version = fields["pkgname"][0], fields["pkgver"][0]
        if name in newest and version_compare(version, newest[name][1]) == 0:
            fail(f"{path} and {newest[name][0]} are both {name} {version}")
        if name not in newest or version_compare(version, newest[name][1]) > 0:
            newest[name] = (path, version, fields, entries)
    return newest


def write_whole(path, data):
    partial = os.path.join(os.path.dirname(path), f".{os.path.basename(path)}.partial")
    try:
        with open(partial, "wb") as f:
            f.write(data)
        os.chmod(partial, 0o644)
        os.replace(partial, path)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


def database(args):
    """The databases of each architecture: its packages and those of arch
    any."""
    by_arch = {}
    for path in args.package:
        if not path.endswith(".pkg.tar.zst"):
            fail(f"{path} is not a package (NAME-VERSION-RELEASE-ARCH.pkg.tar.zst)")
        fields, entries, _ = package_facts(path)
        for key in ("pkgname", "pkgver", "arch"):
            if not fields.get(key, [""])[0]:
                fail(f"{path} has no {key} in its .PKGINFO")
        by_arch.setdefault(fields["arch"][0], []).append((path, fields, entries))
    archs = sorted(a for a in by_arch if a != "any")
    if not archs:
        fail("no packages of an architecture (only of arch any) for the databases")
    for arch in archs:
        newest = newest_of(by_arch[arch] + by_arch.get("any", []))
        db, files = [], []
        for name in sorted(newest, key=os.fsencode):
            path, version, fields, entries = newest[name]
            folder = f"{name}-{version}"
            text = desc(path, fields).encode()
            listing = ("%FILES%\n" + "".join(e + "\n" for e in entries)).encode()
            db += [(folder + "/", None), (folder + "/desc", text)]
            files += [(folder + "/", None), (folder + "/desc", text), (folder + "/files", listing)]
        out = os.path.join(args.out, arch)
        os.makedirs(out, exist_ok=True)
        for kind, members in (("db", db), ("files", files)):
            write_whole(os.path.join(out, f"{args.name}.{kind}.tar.gz"), tar_gz(members, args.time))
        print(f"{arch}: " + ", ".join(f"{name} {newest[name][1]}" for name in sorted(newest, key=os.fsencode)))


def main():
    parser = argparse.ArgumentParser(description="Makes pacman packages in makepkg's format.")
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("tree")
    p.add_argument("dir")
    for option in ("name", "version", "release", "arch", "description", "license", "packager"):
        p.add_argument(f"--{option}", required=True)
    p.add_argument("--url", default="")
    p.add_argument("--install")
    p = commands.add_parser("to10")
    p.add_argument("deb")
    p.add_argument("rpm")
    p.add_argument("--arch", required=True)
    p = commands.add_parser("database")
    p.add_argument("package", nargs="+")
    p.add_argument("--name", required=True)
    for p in commands.choices.values():
        p.add_argument("--time", type=int, required=True)
        p.add_argument("--out", required=True)
    args = parser.parse_args()
    if not os.path.isdir(args.out) or not os.access(args.out, os.W_OK):
        fail(f"{args.out} is not a folder this command can write")
    if not 0 <= args.time < 10 ** 12:
        fail(f"--time {args.time} is not a whole number of seconds since 1970 (at most 12 digits)")
    if args.command == "database" and not FORMS["name"][0].match(args.name):
        fail(f"--name '{args.name}' is not {FORMS['name'][1]}")
    {"tree": tree, "to10": to10, "database": database}[args.command](args)


if __name__ == "__main__":
    main()
