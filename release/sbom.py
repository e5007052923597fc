#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
"""The release's SBOM: one SPDX 2.3 JSON document of every file it ships.

    sbom.py write --version V --time EPOCH --source TARBALL --image ARCHIVE
        --target DIR [--target DIR]... --out DOC.spdx.json
        Each DIR holds one target's .deb, .rpm and .tar.gz, the musl.json
        its build wrote (what its static executable holds of musl) and its
        container image's platform; ARCHIVE is the OCI archive of the images.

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


def package_contents(path):
    """The package's name, version and files, as its own format holds them."""
    name = os.path.basename(path)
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


def write(args):
    version = args.version
    created = datetime.datetime.fromtimestamp(args.time, datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")
    packages, files, relationships = [], [], []

    def relate(a, kind, b):
        relationships.append({"spdxElementId": a, "relationshipType": kind, "relatedSpdxElement": b})

    def describe(path, name, purpose, license_text, copyright_text, **more):
        """A file of the release that is no binary package: described, with
        its checksums."""
        with open(path, "rb") as f:
            data = f.read()
        file_name = os.path.basename(path)
        package_id = spdx_id("Package", file_name)
        packages.append({
            "SPDXID": package_id,
            "name": name,
            "versionInfo": version,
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
        })
        relate("SPDXRef-DOCUMENT", "DESCRIBES", package_id)
        return package_id

    source_id = describe(args.source, "to10", "SOURCE", "MIT", OURS)
    if args.buildinfo:
        # The record of the build roots: not software, but a file of the
        # release, described so that the document covers every one.
        buildinfo_id = describe(
            args.buildinfo, "to10-buildinfo", "OTHER", "NOASSERTION", "NOASSERTION",
            comment="How the release was built: its source, and each build root's Debian release and packages")
        relate(buildinfo_id, "DESCRIBES", source_id)

    def contain(package_id, label, contents, license_declared, executable_notice, musl_id):
        """The files of a package or an image, each CONTAINED; its one to10
        executable links musl."""
        executables = 0
        for file_name, file_data in contents:
            file_name = "./" + re.sub(r"^\./", "", file_name)
            file_id = spdx_id("File", label, file_name[2:])
            is_executable = file_name.endswith("/bin/to10")
            if is_executable:
                kind, license_concluded, notice = "BINARY", license_declared, executable_notice
            elif re.search(r"/share/(man|doc)/", file_name):
                kind, license_concluded, notice = "DOCUMENTATION", "MIT", OURS
            else:
                kind, license_concluded, notice = "TEXT", "MIT", OURS
            files.append({
                "SPDXID": file_id,
                "fileName": file_name,
                "fileTypes": [kind],
                "checksums": sums(file_data),
                "licenseConcluded": license_concluded,
                "copyrightText": notice,
            })
            relate(package_id, "CONTAINS", file_id)
            if is_executable:
                relate(file_id, "STATIC_LINK", musl_id)
                executables += 1
        if executables != 1:
            fail(f"{label} holds {executables} to10 executables, not one")

    per_platform, deb_of = {}, {}
    for folder in args.target:
        with open(os.path.join(folder, "musl.json"), encoding="utf-8") as f:
            musl = json.load(f)
        with open(os.path.join(folder, "platform"), encoding="utf-8") as f:
            platform = f.read().strip()
        arch = musl["architecture"]
        musl_id = spdx_id("Package", "musl", arch)
        distro = f"{musl['distribution']}-{musl['distribution_version']}"
        packages.append({
            "SPDXID": musl_id,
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
            "externalRefs": [{
                "referenceCategory": "PACKAGE-MANAGER",
                "referenceType": "purl",
                "referenceLocator": f"pkg:deb/{musl['distribution']}/{musl['package']}@{musl['version']}"
                                    f"?arch={arch}&distro={distro}",
            }],
        })
        package_files = sorted(f for f in os.listdir(folder) if re.search(r"\.(deb|rpm|tar\.gz)$", f))
        rpm = [f for f in package_files if f.endswith(".rpm")]
        if len(rpm) != 1:
            fail(f"{folder} holds no single .rpm to read the package's license from")
        license_declared = rpm_query(os.path.join(folder, rpm[0]), "%{LICENSE}")
        if license_declared != musl["executable_license"]:
            fail(f"{rpm[0]} says License: {license_declared}, but its build worked out "
                 f"{musl['executable_license']}")
        executable_notice = "\n".join([OURS] + [line for n in musl["notices"] for line in n["copyright"]])
        for package_file in package_files:
            path = os.path.join(folder, package_file)
            name, package_version, contents = package_contents(path)
            with open(path, "rb") as f:
                data = f.read()
            package_id = spdx_id("Package", package_file)
            packages.append({
                "SPDXID": package_id,
                "name": name or "to10",
                "versionInfo": package_version or version,
                "packageFileName": package_file,
                "primaryPackagePurpose": "APPLICATION",
                "supplier": CREATOR,
                "downloadLocation": "NOASSERTION",
                "filesAnalyzed": True,
                "packageVerificationCode": verification_code(contents),
                "checksums": sums(data),
                "licenseConcluded": license_declared,
                "licenseDeclared": license_declared,
                "licenseInfoFromFiles": ["NOASSERTION"],
                "copyrightText": "NOASSERTION",
            })
            relate("SPDXRef-DOCUMENT", "DESCRIBES", package_id)
            relate(package_id, "GENERATED_FROM", source_id)
            contain(package_id, package_file, contents, license_declared, executable_notice, musl_id)
            if package_file.endswith(".deb"):
                deb_of[platform] = package_id
        per_platform[platform] = (license_declared, executable_notice, musl_id)

    image_name = os.path.basename(args.image)
    index_digest, images = image_files(args.image)
    archive_id = describe(
        args.image, "to10", "ARCHIVE", "NOASSERTION", "NOASSERTION",
        comment="An OCI image layout, packed as a tar: an image index with one image per platform.",
        externalRefs=[{
            "referenceCategory": "PACKAGE-MANAGER",
            "referenceType": "purl",
            "referenceLocator": f"pkg:oci/to10@{index_digest.replace(':', '%3A')}?tag={version}",
        }])
    if sorted(p for p, _, _ in images) != sorted(per_platform):
        fail(f"{image_name} holds images of {', '.join(p for p, _, _ in images)}, "
             f"but the targets are of {', '.join(per_platform)}")
    for platform, digest, contents in images:
        license_declared, executable_notice, musl_id = per_platform[platform]
        image_id = spdx_id("Package", image_name, platform)
        algorithm, value = digest.split(":", 1)
        goarch = platform.split("/", 2)[1:]
        qualifiers = f"arch={goarch[0]}" + (f"&variant={goarch[1]}" if len(goarch) > 1 else "")
        packages.append({
            "SPDXID": image_id,
            "name": "to10",
            "versionInfo": version,
            "primaryPackagePurpose": "CONTAINER",
            "supplier": CREATOR,
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": True,
            "packageVerificationCode": verification_code(contents),
            "checksums": [{"algorithm": algorithm.upper(), "checksumValue": value}],
            "licenseConcluded": license_declared,
            "licenseDeclared": license_declared,
            "licenseInfoFromFiles": ["NOASSERTION"],
            "copyrightText": "NOASSERTION",
            "comment": f"The image for {platform} in {image_name}; its checksum is its manifest's digest.",
            "externalRefs": [{
                "referenceCategory": "PACKAGE-MANAGER",
                "referenceType": "purl",
                "referenceLocator": f"pkg:oci/to10@{algorithm}%3A{value}?{qualifiers}&tag={version}",
            }],
        })
        relate(archive_id, "CONTAINS", image_id)
        relate(image_id, "GENERATED_FROM", deb_of[platform])
        contain(image_id, f"{image_name}-{platform}", contents, license_declared, executable_notice, musl_id)

    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"to10-{version}",
        "creationInfo": {
            "created": created,
            "creators": [CREATOR, f"Tool: to10-release-{version}"],
        },
        "packages": packages,
        "files": files,
        "relationships": relationships,
    }
    digest = hashlib.sha256(json.dumps(document, sort_keys=True).encode()).hexdigest()
    document["documentNamespace"] = f"{NAMESPACE_BASE}to10-{version}-{digest}"
    with open(args.out + ".new", "w", encoding="utf-8") as f:
        json.dump(document, f, indent=2, sort_keys=True)
        f.write("\n")
    os.replace(args.out + ".new", args.out)


def check(args):
    import jsonschema
    from license_expression import get_spdx_licensing

    with open(args.document, encoding="utf-8") as f:
        document = json.load(f)
    with open(args.schema, encoding="utf-8") as f:
        schema = json.load(f)
    faults = [f"schema: {'/'.join(map(str, e.absolute_path)) or '(document)'}: {e.message}"
              for e in jsonschema.Draft7Validator(schema).iter_errors(document)]
    if faults:
        fail(f"{args.document} is not valid SPDX 2.3 JSON:\n  " + "\n  ".join(faults[:20]))

    licensing = get_spdx_licensing()
    elements = [document] + document.get("packages", []) + document.get("files", [])
    ids = [e["SPDXID"] for e in elements]
    faults += [f"{i} is defined more than once" for i in sorted({i for i in ids if ids.count(i) > 1})]
    faults += [f"{i} is not an SPDX identifier" for i in ids if not re.fullmatch(r"SPDXRef-[A-Za-z0-9.-]+", i)]
    for e in elements[1:]:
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
    defined = set(ids)
    for r in document.get("relationships", []):
        for end in ("spdxElementId", "relatedSpdxElement"):
            if r[end] not in defined and r[end] not in ("NONE", "NOASSERTION"):
                faults.append(f"a {r['relationshipType']} relationship names {r[end]}, which is not defined")
    described = {r["relatedSpdxElement"] for r in document.get("relationships", [])
                 if r["spdxElementId"] == "SPDXRef-DOCUMENT" and r["relationshipType"] == "DESCRIBES"}
    package_files = {p["packageFileName"]: p for p in document.get("packages", []) if "packageFileName" in p}
    faults += [f"{name} is not described by the document"
               for name, p in sorted(package_files.items()) if p["SPDXID"] not in described]
    if args.sha256sums:
        with open(args.sha256sums, encoding="utf-8") as f:
            listed = dict(reversed(line.split(None, 1)) for line in f.read().splitlines())
        listed = {name.strip(): digest for name, digest in listed.items()}
        for name, digest in sorted(listed.items()):
            if name == os.path.basename(args.document):
                continue
            p = package_files.get(name)
            if p is None:
                faults.append(f"{name}, in SHA256SUMS, is not a package of the document")
                continue
            sha256 = [c["checksumValue"] for c in p.get("checksums", []) if c["algorithm"] == "SHA256"]
            if sha256 != [digest]:
                faults.append(f"{name}: the document's SHA-256 is not SHA256SUMS'")
        faults += [f"{name} is in the document, not in SHA256SUMS"
                   for name in sorted(package_files.keys() - listed.keys())]
    if faults:
        fail(f"{args.document} does not hold together:\n  " + "\n  ".join(faults[:20]))
    print(f"{args.document}: valid SPDX 2.3; {len(document.get('packages', []))} packages, "
          f"{len(document.get('files', []))} files, {len(document.get('relationships', []))} relationships")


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
    p = commands.add_parser("check")
    p.add_argument("document")
    p.add_argument("--schema", required=True)
    p.add_argument("--sha256sums")
    args = parser.parse_args()
    {"write": write, "check": check}[args.command](args)


if __name__ == "__main__":
    main()
