#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
"""The release's SBOM: one SPDX 2.3 JSON document of every file it ships.

    sbom.py write --version V --time EPOCH --source TARBALL --image ARCHIVE
        --target DIR [--target DIR]... --out DOC.spdx.json
        Each DIR holds one target's .deb, .rpm and .tar.gz (and its
        .pkg.tar.zst, where it has one), the musl.json its build wrote (what
        its static executable holds of musl) and its container image's
        platform; ARCHIVE is the OCI archive of the images.

    sbom.py keyring --version N --time EPOCH --out DOC.spdx.json FILE...
        The document of a keyring's folder in the repository: its keyring
        packages, with their files, and the keys themselves.

    sbom.py check DOC.spdx.json --schema SCHEMA [--sha256sums SHA256SUMS]
        The document is valid against the SPDX 2.3 JSON schema, its license
        expressions are valid SPDX, its identifiers unique and every one that
        a relationship names defined; each package file is described, and
        with SHA256SUMS its checksums are the release's.

The document DESCRIBES each package file of the release. Each lists the
files it holds, with their checksums, and every binary package is
GENERATED_FROM the source tarball. The OCI archive CONTAINS an image per
platform, each GENERATED_FROM its target's .deb and CONTAINS the files of
its layers. Every to10 executable, in a package or an image, has a
STATIC_LINK to the musl of its architecture, named by the Debian package
whose libc.a the link took. Nothing in it depends on when or where it is
written: `created` is the release's time, and the namespace is derived from
the document's own content.
"""

import argparse
import collections
import datetime
import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tarfile

from debian import debfile

CREATOR = "Organization: to10 maintainers (maintainers@users.noreply.c-seed-216a79bd.example)"
OURS = "2026 The to10 authors"
NAMESPACE_BASE = "https://spdx.org/spdxdocs/"


def fail(message):
    sys.exit(f"sbom: {message}")


def sums(data):
    return [{"algorithm": "SHA1", "checksumValue": hashlib.sha1(data).hexdigest()},
            {"algorithm": "SHA256", "checksumValue": hashlib.sha256(data).hexdigest()}]


def spdx_id(*parts):
    return "SPDXRef-" + "-".join(re.sub(r"[^A-Za-z0-9.]+", "-", p).strip("-") for p in parts)


def tar_files(tar):
    """The regular files of a tar archive: (name, bytes), sorted by name."""
    return sorted((m.name, tar.extractfile(m).read()) for m in tar.getmembers() if m.isfile())


def rpm_query(path, fmt):
    return subprocess.run(["rpm", "-qp", "--qf", fmt, path], check=True, capture_output=True,
                          text=True).stdout


def pacman_contents(path):
    """A pacman package's name, full version and files: its entries but the
    metadata at the top (.PKGINFO, .MTREE and the like)."""
    archive = subprocess.run(["zstd", "-dcq", "--", path], check=True, capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(archive), mode="r:") as tar:
        fields = {}
        for line in tar.extractfile(".PKGINFO").read().decode().splitlines():
            key, sep, value = line.partition(" = ")
            if sep and not key.startswith("#"):
                fields.setdefault(key.strip(), value)
        files = [(n, data) for n, data in tar_files(tar) if "/" in n or not n.startswith(".")]
    return fields.get("pkgname"), fields.get("pkgver"), files


def package_contents(path):
    """The package's name, version and files, as its own format holds them."""
    name = os.path.basename(path)
    if name.endswith(".pkg.tar.zst"):
        return pacman_contents(path)
    if name.endswith(".deb"):
        deb = debfile.DebFile(path)
        control = deb.debcontrol()
        return control["Package"], control["Version"], tar_files(deb.data.tgz())
    if name.endswith(".rpm"):
        package, version = rpm_query(path, "%{NAME}\t%{VERSION}-%{RELEASE}").split("\t")
        with open(path, "rb") as rpm:
            archive = subprocess.run(["rpm2archive", "-"], stdin=rpm, check=True,
                                     capture_output=True).stdout
        with tarfile.open(fileobj=io.BytesIO(archive), mode="r:gz") as tar:
            return package, version, tar_files(tar)
    with tarfile.open(path, "r:gz") as tar:
        return None, None, tar_files(tar)


def image_files(archive):
    """The digest of an OCI archive's image index, and its images in the
    index's order: (platform, manifest digest, regular files of its layers as
    (name, bytes), sorted by name)."""
    with tarfile.open(archive) as tar:
        def blob(digest):
            algorithm, value = digest.split(":", 1)
            return tar.extractfile(f"blobs/{algorithm}/{value}").read()

        top = json.loads(tar.extractfile("index.json").read())
        if len(top["manifests"]) != 1:
            fail(f"{archive} holds {len(top['manifests'])} entries, not one image index")
        images = []
        for entry in json.loads(blob(top["manifests"][0]["digest"]))["manifests"]:
            p = entry["platform"]
            platform = "/".join(filter(None, [p["os"], p["architecture"], p.get("variant")]))
            files = {}
            for layer in json.loads(blob(entry["digest"]))["layers"]:
                with tarfile.open(fileobj=io.BytesIO(blob(layer["digest"]))) as layer_tar:
                    files.update(tar_files(layer_tar))
            images.append((platform, entry["digest"], sorted(files.items())))
    return top["manifests"][0]["digest"], images


def verification_code(files):
    digest = hashlib.sha1("".join(sorted(hashlib.sha1(data).hexdigest() for _, data in files))
                          .encode()).hexdigest()
    return {"packageVerificationCodeValue": digest}


def purl(locator):
    return [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl", "referenceLocator": locator}]


class Document:
    """The elements of the document and how they relate, in the order they
    are added, which is the order they are written in."""

    def __init__(self, version, name=None, tool=None):
        self.version = version
        self.name = name or f"to10-{version}"
        self.tool = tool or f"to10-release-{version}"
        self.packages, self.files, self.relationships = [], [], []

    def relate(self, a, kind, b):
        self.relationships.append({"spdxElementId": a, "relationshipType": kind, "relatedSpdxElement": b})

    def add_package(self, package, described=False):
        self.packages.append(package)
        if described:
            self.relate("SPDXRef-DOCUMENT", "DESCRIBES", package["SPDXID"])
        return package["SPDXID"]

    def describe(self, path, name, purpose, license_text, copyright_text, **more):
        """A file of the release that is no binary package: described, with
        its checksums."""
        with open(path, "rb") as f:
            data = f.read()
        file_name = os.path.basename(path)
        return self.add_package({
            "SPDXID": spdx_id("Package", file_name),
            "name": name,
            "versionInfo": self.version,
            "packageFileName": file_name,
            "primaryPackagePurpose": purpose,
            "supplier": CREATOR,
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "checksums": sums(data),
            "licenseConcluded": license_text,
            "licenseDeclared": license_text,
            "copyrightText": copyright_text,
            **more,
        }, described=True)

    def add_file(self, package_id, label, file_name, data, executable):
        """One file of a package or an image, CONTAINED in it; its to10
        executable links musl."""
        file_name = "./" + re.sub(r"^\./", "", file_name)
        file_id = spdx_id("File", label, file_name[2:])
        is_executable = file_name.endswith("/bin/to10")
        if is_executable:
            kind, license_concluded, notice = "BINARY", executable.license, executable.notice
        elif re.search(r"/share/(man|doc|licenses)/", file_name):
            kind, license_concluded, notice = "DOCUMENTATION", "MIT", OURS
        elif re.search(r"(/keyrings/|/rpm-gpg/).*\.(gpg|asc)$|/pacman/keyrings/", file_name):
            # Public keys, and pacman's lists of them: data, not a work of
            # ours under a license.
            kind, license_concluded, notice = "OTHER", "NOASSERTION", "NOASSERTION"
        else:
            kind, license_concluded, notice = "TEXT", "MIT", OURS
        self.files.append({
            "SPDXID": file_id,
            "fileName": file_name,
            "fileTypes": [kind],
            "checksums": sums(data),
            "licenseConcluded": license_concluded,
            "copyrightText": notice,
        })
        self.relate(package_id, "CONTAINS", file_id)
        if is_executable:
            self.relate(file_id, "STATIC_LINK", executable.musl_id)
        return is_executable

    def contain(self, package_id, label, contents, executable):
        """The files of a package or an image, which holds one to10
        executable, or none where executable is None."""
        executables = sum(self.add_file(package_id, label, name, data, executable) for name, data in contents)
        if executables != (0 if executable is None else 1):
            fail(f"{label} holds {executables} to10 executables, not {0 if executable is None else 'one'}")

    def analyzed(self, package_id, contents, license_text, **fields):
        """A package or an image whose files are listed, each CONTAINED."""
        return {
            "SPDXID": package_id,
            "supplier": CREATOR,
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": True,
            "packageVerificationCode": verification_code(contents),
            "licenseConcluded": license_text,
            "licenseDeclared": license_text,
            "licenseInfoFromFiles": ["NOASSERTION"],
            "copyrightText": "NOASSERTION",
            **fields,
        }

    def finished(self, time):
        created = datetime.datetime.fromtimestamp(time, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
        document = {
            "spdxVersion": "SPDX-2.3",
            "dataLicense": "CC0-1.0",
            "SPDXID": "SPDXRef-DOCUMENT",
            "name": self.name,
            "creationInfo": {
                "created": created,
                "creators": [CREATOR, f"Tool: {self.tool}"],
            },
            "packages": self.packages,
            "files": self.files,
            "relationships": self.relationships,
        }
        digest = hashlib.sha256(json.dumps(document, sort_keys=True).encode()).hexdigest()
        document["documentNamespace"] = f"{NAMESPACE_BASE}{self.name}-{digest}"
        return document


# What a target's to10 executable is under, wherever it is: its license, its
# notices, and the musl it links.
Executable = collections.namedtuple("Executable", "license notice musl_id")


def add_source(doc, source, buildinfo):
    source_id = doc.describe(source, "to10", "SOURCE", "MIT", OURS)
    if buildinfo:
        # The record of the build roots: not software, but a file of the
        # release, described so that the document covers every one.
        buildinfo_id = doc.describe(
            buildinfo, "to10-buildinfo", "OTHER", "NOASSERTION", "NOASSERTION",
            comment="How the release was built: its source, and each build root's Debian release and packages")
        doc.relate(buildinfo_id, "DESCRIBES", source_id)
    return source_id


def add_musl(doc, musl):
    """The musl a target's executable holds, as its build read it."""
    arch = musl["architecture"]
    distro = f"{musl['distribution']}-{musl['distribution_version']}"
    return doc.add_package({
        "SPDXID": spdx_id("Package", "musl", arch),
        "name": musl["source"],
        "versionInfo": musl["source_version"],
        "supplier": f"Organization: {musl['distribution_name']}",
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "primaryPackagePurpose": "LIBRARY",
        "licenseConcluded": musl["license"],
        "licenseDeclared": "NOASSERTION",
        "copyrightText": "\n".join(line for n in musl["notices"] for line in n["copyright"]),
        "comment": f"The part of musl's libc.a in {musl['package']} that the link took; "
                   "its notices are in each package's copyright file.",
        "externalRefs": purl(f"pkg:deb/{musl['distribution']}/{musl['package']}@{musl['version']}"
                             f"?arch={arch}&distro={distro}"),
    })


def add_package_file(doc, path, executable, source_id):
    """A binary package of the release, GENERATED_FROM the source, with its files."""
    package_file = os.path.basename(path)
    name, package_version, contents = package_contents(path)
    with open(path, "rb") as f:
        data = f.read()
    package_id = doc.add_package(doc.analyzed(
        spdx_id("Package", package_file), contents, executable.license,
        name=name or "to10",
        versionInfo=package_version or doc.version,
        packageFileName=package_file,
        primaryPackagePurpose="APPLICATION",
        checksums=sums(data)), described=True)
    doc.relate(package_id, "GENERATED_FROM", source_id)
    doc.contain(package_id, package_file, contents, executable)
    return package_id


def add_target(doc, folder, source_id):
    """A target's musl and packages. Gives its image's platform, what its
    executable is under and the SPDXID of its .deb."""
    with open(os.path.join(folder, "musl.json"), encoding="utf-8") as f:
        musl = json.load(f)
    with open(os.path.join(folder, "platform"), encoding="utf-8") as f:
        platform = f.read().strip()
    musl_id = add_musl(doc, musl)
    package_files = sorted(f for f in os.listdir(folder) if re.search(r"\.(deb|rpm|tar\.gz|pkg\.tar\.zst)$", f))
    rpm = [f for f in package_files if f.endswith(".rpm")]
    if len(rpm) != 1:
        fail(f"{folder} holds no single .rpm to read the package's license from")
    license_declared = rpm_query(os.path.join(folder, rpm[0]), "%{LICENSE}")
    if license_declared != musl["executable_license"]:
        fail(f"{rpm[0]} says License: {license_declared}, but its build worked out "
             f"{musl['executable_license']}")
    notice = "\n".join([OURS] + [line for n in musl["notices"] for line in n["copyright"]])
    executable = Executable(license_declared, notice, musl_id)
    deb_id = None
    for package_file in package_files:
        package_id = add_package_file(doc, os.path.join(folder, package_file), executable, source_id)
        if package_file.endswith(".deb"):
            deb_id = package_id
    return platform, executable, deb_id


def add_image(doc, archive_id, image_name, image, executable, deb_id):
    """One platform's image in the archive, GENERATED_FROM its target's .deb."""
    platform, digest, contents = image
    algorithm, value = digest.split(":", 1)
    goarch = platform.split("/", 2)[1:]
    qualifiers = f"arch={goarch[0]}" + (f"&variant={goarch[1]}" if len(goarch) > 1 else "")
    image_id = doc.add_package(doc.analyzed(
        spdx_id("Package", image_name, platform), contents, executable.license,
        name="to10",
        versionInfo=doc.version,
        primaryPackagePurpose="CONTAINER",
        checksums=[{"algorithm": algorithm.upper(), "checksumValue": value}],
        comment=f"The image for {platform} in {image_name}; its checksum is its manifest's digest.",
        externalRefs=purl(f"pkg:oci/to10@{algorithm}%3A{value}?{qualifiers}&tag={doc.version}")))
    doc.relate(archive_id, "CONTAINS", image_id)
    doc.relate(image_id, "GENERATED_FROM", deb_id)
    doc.contain(image_id, f"{image_name}-{platform}", contents, executable)


def add_images(doc, archive, targets):
    """The OCI archive, and the image of each target's platform in it;
    targets maps a platform to its executable and the SPDXID of its .deb."""
    image_name = os.path.basename(archive)
    index_digest, images = image_files(archive)
    archive_id = doc.describe(
        archive, "to10", "ARCHIVE", "NOASSERTION", "NOASSERTION",
        comment="An OCI image layout, packed as a tar: an image index with one image per platform.",
        externalRefs=purl(f"pkg:oci/to10@{index_digest.replace(':', '%3A')}?tag={doc.version}"))
    if sorted(p for p, _, _ in images) != sorted(targets):
        fail(f"{image_name} holds images of {', '.join(p for p, _, _ in images)}, "
             f"but the targets are of {', '.join(targets)}")
    for image in images:
        add_image(doc, archive_id, image_name, image, *targets[image[0]])


def save(doc, time, out):
    with open(out + ".new", "w", encoding="utf-8") as f:
        json.dump(doc.finished(time), f, indent=2, sort_keys=True)
        f.write("\n")
    os.replace(out + ".new", out)


def add_keyring_file(doc, path):
    """A file of a keyring's folder: a package that installs the keys,
    with its files, or the keys themselves."""
    file_name = os.path.basename(path)
    if not re.search(r"\.(deb|rpm|pkg\.tar\.zst)$", file_name):
        return doc.describe(path, "to10-archive-keyring", "OTHER", "NOASSERTION", "NOASSERTION",
                            comment="The public keys of the to10 repository")
    name, package_version, contents = package_contents(path)
    with open(path, "rb") as f:
        data = f.read()
    package_id = doc.add_package(doc.analyzed(
        spdx_id("Package", file_name), contents, "MIT",
        name=name,
        versionInfo=package_version,
        packageFileName=file_name,
        primaryPackagePurpose="OTHER",
        checksums=sums(data),
        comment="Installs the keys that the to10 repository is signed with, and where a package manager looks for them."),
        described=True)
    doc.contain(package_id, file_name, contents, None)
    return package_id


def keyring(args):
    doc = Document(args.version, name=f"to10-archive-keyring-{args.version}", tool="to10-publish")
    for path in sorted(args.file):
        add_keyring_file(doc, path)
    save(doc, args.time, args.out)


def write(args):
    doc = Document(args.version)
    source_id = add_source(doc, args.source, args.buildinfo)
    targets = {}
    for folder in args.target:
        platform, executable, deb_id = add_target(doc, folder, source_id)
        targets[platform] = (executable, deb_id)
    add_images(doc, args.image, targets)
    save(doc, args.time, args.out)


def identifier_faults(elements):
    ids = [e["SPDXID"] for e in elements]
    faults = [f"{i} is defined more than once" for i in sorted({i for i in ids if ids.count(i) > 1})]
    return faults + [f"{i} is not an SPDX identifier" for i in ids if not re.fullmatch(r"SPDXRef-[A-Za-z0-9.-]+", i)]


def license_faults(elements):
    """Every license expression valid, and spelled as SPDX spells it."""
    from license_expression import get_spdx_licensing

    licensing = get_spdx_licensing()
    faults = []
    for e in elements:
        for field in ("licenseConcluded", "licenseDeclared"):
            expression = e.get(field, "NOASSERTION")
            if expression in ("NOASSERTION", "NONE"):
                continue
            info = licensing.validate(expression)
            if info.errors:
                faults.append(f"{e['SPDXID']}: {field} '{expression}': {'; '.join(info.errors)}")
            elif info.normalized_expression != expression:
                faults.append(f"{e['SPDXID']}: {field} '{expression}' is spelled "
                              f"'{info.normalized_expression}' in SPDX")
    return faults


def relationship_faults(relationships, defined):
    return [f"a {r['relationshipType']} relationship names {r[end]}, which is not defined"
            for r in relationships for end in ("spdxElementId", "relatedSpdxElement")
            if r[end] not in defined and r[end] not in ("NONE", "NOASSERTION")]


def sha256sums_faults(path, document_name, package_files):
    """Each file SHA256SUMS lists but the document itself is a package of the
    document, with the same SHA-256, and the document has no other."""
    with open(path, encoding="utf-8") as f:
        listed = dict(reversed(line.split(None, 1)) for line in f.read().splitlines())
    listed = {name.strip(): digest for name, digest in listed.items()}
    faults = []
    for name, digest in sorted(listed.items()):
        if name == document_name:
            continue
        p = package_files.get(name)
        if p is None:
            faults.append(f"{name}, in SHA256SUMS, is not a package of the document")
            continue
        sha256 = [c["checksumValue"] for c in p.get("checksums", []) if c["algorithm"] == "SHA256"]
        if sha256 != [digest]:
            faults.append(f"{name}: the document's SHA-256 is not SHA256SUMS'")
    return faults + [f"{name} is in the document, not in SHA256SUMS"
                     for name in sorted(package_files.keys() - listed.keys())]


def check(args):
    import jsonschema

    with open(args.document, encoding="utf-8") as f:
        document = json.load(f)
    with open(args.schema, encoding="utf-8") as f:
        schema = json.load(f)
    faults = [f"schema: {'/'.join(map(str, e.absolute_path)) or '(document)'}: {e.message}"
              for e in jsonschema.Draft7Validator(schema).iter_errors(document)]
    if faults:
        fail(f"{args.document} is not valid SPDX 2.3 JSON:\n  " + "\n  ".join(faults[:20]))

    packages, relationships = document.get("packages", []), document.get("relationships", [])
    elements = [document] + packages + document.get("files", [])
    faults = identifier_faults(elements) + license_faults(elements[1:])
    faults += relationship_faults(relationships, {e["SPDXID"] for e in elements})
    described = {r["relatedSpdxElement"] for r in relationships
                 if r["spdxElementId"] == "SPDXRef-DOCUMENT" and r["relationshipType"] == "DESCRIBES"}
    package_files = {p["packageFileName"]: p for p in packages if "packageFileName" in p}
    faults += [f"{name} is not described by the document"
               for name, p in sorted(package_files.items()) if p["SPDXID"] not in described]
    if args.sha256sums:
        faults += sha256sums_faults(args.sha256sums, os.path.basename(args.document), package_files)
    if faults:
        fail(f"{args.document} does not hold together:\n  " + "\n  ".join(faults[:20]))
    print(f"{args.document}: valid SPDX 2.3; {len(packages)} packages, "
          f"{len(document.get('files', []))} files, {len(relationships)} relationships")


def main():
    parser = argparse.ArgumentParser(description="Writes or checks the release's SPDX document.")
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("write")
    p.add_argument("--version", required=True)
    p.add_argument("--time", type=int, required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--buildinfo")
    p.add_argument("--image", required=True)
    p.add_argument("--target", action="append", required=True)
    p.add_argument("--out", required=True)
    p = commands.add_parser("keyring")
    p.add_argument("--version", required=True)
    p.add_argument("--time", type=int, required=True)
    p.add_argument("--out", required=True)
    p.add_argument("file", nargs="+")
    p = commands.add_parser("check")
    p.add_argument("document")
    p.add_argument("--schema", required=True)
    p.add_argument("--sha256sums")
    args = parser.parse_args()
    {"write": write, "keyring": keyring, "check": check}[args.command](args)


if __name__ == "__main__":
    main()
