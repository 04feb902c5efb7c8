#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Writes what goes into a binary archive beside the executable, qrbmp's own
README and LICENSE and libqrencode's source tarball, which the caller puts
into OUT_DIR first:

- the notices of the components linked in: libqrencode's (its holders, its
  license, the tarball beside it and how to relink), and the runtime's, made
  from the copyright files that Debian ships with those packages: the
  MinGW-w64 runtime and the GCC runtime for Windows, musl (from the musl-dev
  package linked in) and the GCC runtime for Linux;
- qrbmp.buildinfo: the toolchain that built it, in the manner of a Debian
  .buildinfo: the installed packages of the compiler, binutils, the C or
  MinGW-w64 runtime and the build tools, with their versions, and the
  checksums of the executable and the tarball;
- qrbmp.spdx.json, written last: an SPDX 2.3 bill of materials of the
  archive: a package holding every file of OUT_DIR (each with its SHA-1 and
  SHA-256, the package with the verification code over them), the
  executable statically linked with every component, each named with its
  version (from the installed Debian packages, dpkg-query, or for musl
  from the musl-dev package given, which was linked in), its license and, for
  libqrencode, the SHA-256 of the tarball it was built from.

The output depends on nothing but its arguments and the installed packages:
no time but SOURCE_DATE_EPOCH, no path, no host name, everything sorted.

    release-manifest.py --target windows|linux-x86_64|linux-aarch64|linux-armv7
        --binary PATH --archive NAME [--archive-folder NAME]
        --source-archive NAME --version VERSION --commit SHA
        --qrencode-tarball PATH --qrencode-version VERSION
        [--musl-deb PATH] --relink TEXT [--build-command COMMAND] OUT_DIR

with SOURCE_DATE_EPOCH set; scripts/build-release.sh runs it. The binary and
the tarball are files of OUT_DIR; --archive-folder names the folder that
holds OUT_DIR's files in the archive, if any.
"""

import argparse
import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import textwrap
import time
import uuid

# The Linux machines: Debian's name of the architecture, the GNU triple of
# the executable, and the GCC runtime that its compiler links in (the
# packages, the first one's version naming it, and their copyright file).
LINUX_MACHINES = {
    "x86_64": {"arch": "amd64", "host": "x86_64-linux-musl",
               "gcc": ["libgcc-12-dev", "gcc-12-base"],
               "gcc_copyright": "/usr/share/doc/gcc-12-base/copyright",
               "tools": ["gcc-12", "g++-12", "cpp-12", "gcc-12-base", "libgcc-12-dev",
                         "binutils", "binutils-x86-64-linux-gnu", "linux-libc-dev"]},
    "aarch64": {"arch": "arm64", "host": "aarch64-linux-musl",
                "gcc": ["libgcc-12-dev-arm64-cross", "gcc-12-cross-base"],
                "gcc_copyright": "/usr/share/doc/gcc-12-cross-base/copyright",
                "tools": ["gcc-12-aarch64-linux-gnu", "g++-12-aarch64-linux-gnu",
                          "cpp-12-aarch64-linux-gnu", "gcc-12-cross-base",
                          "libgcc-12-dev-arm64-cross", "binutils-aarch64-linux-gnu",
                          "linux-libc-dev-arm64-cross"]},
    "armv7": {"arch": "armhf", "host": "arm-linux-musleabihf",
              "gcc": ["libgcc-12-dev-armhf-cross", "gcc-12-cross-base"],
              "gcc_copyright": "/usr/share/doc/gcc-12-cross-base/copyright",
              "tools": ["gcc-12-arm-linux-gnueabihf", "g++-12-arm-linux-gnueabihf",
                        "cpp-12-arm-linux-gnueabihf", "gcc-12-cross-base",
                        "libgcc-12-dev-armhf-cross", "binutils-arm-linux-gnueabihf",
                        "linux-libc-dev-armhf-cross"]},
}
TARGETS = ["windows"] + ["linux-" + machine for machine in sorted(LINUX_MACHINES)]

# Debian's copyright file of musl-dev, in its package: musl's COPYRIGHT, in
# Debian's format.
MUSL_COPYRIGHT = "usr/share/doc/musl-dev/copyright"

WINDOWS_TOOLS = ["g++-mingw-w64-x86-64-win32", "gcc-mingw-w64-x86-64-win32", "gcc-mingw-w64-base",
                 "binutils-mingw-w64-x86-64", "mingw-w64-x86-64-dev", "mingw-w64-common"]
BUILD_TOOLS = ["cmake", "make", "pkg-config", "bzip2"]

SPDX_DOCUMENT = "qrbmp.spdx.json"


def package_field(package, field):
    """A field of an installed Debian package (dpkg-query), or a failure
    that names it."""
    result = subprocess.run(["dpkg-query", "-W", "-f=${%s}" % field, package],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            universal_newlines=True)
    if result.returncode != 0 or not result.stdout:
        sys.exit("release-manifest.py: package %s is not installed" % package)
    return result.stdout


def package_version(package):
    return package_field(package, "Version")


def installed(package):
    """(name, version, architecture) of an installed package."""
    return package, package_version(package), package_field(package, "Architecture")


def deb_field(deb, field):
    return subprocess.run(["dpkg-deb", "-f", deb, field], check=True, stdout=subprocess.PIPE,
                          universal_newlines=True).stdout.strip()


def deb_member(deb, name):
    """The bytes of the file NAME in the Debian package DEB."""
    contents = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], check=True,
                              stdout=subprocess.PIPE).stdout
    with tarfile.open(fileobj=io.BytesIO(contents)) as archive:
        return archive.extractfile("./" + name).read()


def musl_package(options, arch):
    """The musl-dev package that was linked in, the one given: (name,
    version, architecture), which must be ARCH's."""
    package = (deb_field(options.musl_deb, "Package"), deb_field(options.musl_deb, "Version"),
               deb_field(options.musl_deb, "Architecture"))
    if package[0] != "musl-dev" or package[2] != arch:
        sys.exit("release-manifest.py: %s is %s (%s), not musl-dev for %s"
                 % (options.musl_deb, package[0], package[2], arch))
    return package


def runtimes(options):
    """What the target links in besides qrbmp and libqrencode: a name, the
    Debian packages that ship it, as (name, version, architecture), the
    first one's version naming it, its license as an SPDX expression, the
    copyright file that Debian installs with it, and the name of its notice
    in the archive."""
    gcc_comment = ("The GCC Runtime Library Exception lets code compiled with GCC be "
                   "distributed under any terms.")
    if options.target == "windows":
        return [
            {"name": "mingw-w64-runtime",
             "description": "the MinGW-w64 C runtime: its start-up code and the static parts "
                            "of its C library (crt2.o, libmingw32, libmingwex, libmsvcrt)",
             "packages": [installed("mingw-w64-x86-64-dev"), installed("mingw-w64-common")],
             "license": "ZPL-2.1",
             "comment": "Most of the runtime is under the ZPL 2.1, which asks binary copies to "
                        "reproduce its notice; some parts are public domain or under other "
                        "permissive licenses, all listed in the notice.",
             "copyright": "/usr/share/doc/mingw-w64-common/copyright",
             "notice": "mingw-w64-runtime-NOTICE.txt"},
            {"name": "gcc-runtime",
             "description": "the GCC runtime libraries: libgcc and libssp (the stack "
                            "protector and the fortified calls); qrbmp uses nothing of "
                            "libstdc++",
             "packages": [installed("gcc-mingw-w64-x86-64-win32"),
                          installed("gcc-mingw-w64-base")],
             "license": "GPL-3.0-or-later WITH GCC-exception-3.1",
             "comment": gcc_comment,
             "copyright": "/usr/share/doc/gcc-mingw-w64-base/copyright",
             "notice": "gcc-runtime-NOTICE.txt"},
        ]
    machine = LINUX_MACHINES[options.target[len("linux-"):]]
    return [
        {"name": "musl",
         "description": "musl, the C library (libc.a and its start files)",
         "packages": [musl_package(options, machine["arch"])],
         "license": "MIT",
         "comment": "musl is under the MIT License, which asks copies to carry its notice; "
                    "a few files are in the public domain, listed in the notice.",
         "copyright": MUSL_COPYRIGHT,
         "copyright_text": deb_member(options.musl_deb, MUSL_COPYRIGHT).decode("utf-8"),
         "notice": "musl-NOTICE.txt"},
        {"name": "gcc-runtime",
         "description": "the GCC runtime: libgcc (the helper routines the compiler calls) "
                        "and its start files; qrbmp uses nothing of libstdc++",
         "packages": [installed(name) for name in machine["gcc"]],
         "license": "GPL-3.0-or-later WITH GCC-exception-3.1",
         "comment": gcc_comment,
         "copyright": machine["gcc_copyright"],
         "notice": "gcc-runtime-NOTICE.txt"},
    ]


def toolchain(options, linked):
    """The packages of the toolchain record, as (name, version,
    architecture): the tools installed here and the C library linked in."""
    if options.target == "windows":
        names = WINDOWS_TOOLS + BUILD_TOOLS + ["zip"]
    else:
        machine = LINUX_MACHINES[options.target[len("linux-"):]]
        names = machine["tools"] + BUILD_TOOLS + ["tar", "gzip"]
    packages = {installed(name) for name in names}
    for runtime in linked:
        packages.update(runtime["packages"])
    return sorted(packages)


def digest(path, algorithm):
    with open(path, "rb") as f:
        return hashlib.new(algorithm, f.read()).hexdigest()


def tarball_member(tarball, version, name):
    with tarfile.open(tarball) as archive:
        return archive.extractfile("qrencode-%s/%s" % (version, name)).read()


def qrencode_holders(tarball, version):
    """The copyright lines of libqrencode's README, in its tarball."""
    readme = tarball_member(tarball, version, "README").decode()
    # REUSE-IgnoreStart
    return re.findall(r"^Copyright \(C\) .*$", readme, re.M)
    # REUSE-IgnoreEnd


def spdx_id(name):
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", name)


def verification_code(sha1s):
    """SPDX 2.3's package verification code: the SHA-1 of the files' SHA-1
    values, as lower-case hexadecimal, sorted and joined without
    separators."""
    return hashlib.sha1("".join(sorted(sha1s)).encode("ascii")).hexdigest()


def file_type(name, options):
    if name == os.path.basename(options.binary):
        return ["BINARY"]
    if name == os.path.basename(options.qrencode_tarball):
        return ["ARCHIVE", "SOURCE"]
    if name == "qrbmp.buildinfo":
        return ["TEXT"]
    return ["DOCUMENTATION", "TEXT"]


def bill_of_materials(options, linked):
    """The SPDX 2.3 document of the archive, as a dictionary: every file of
    OUT_DIR but the document itself, which must be written last."""
    binary_name = os.path.basename(options.binary)
    tarball = os.path.basename(options.qrencode_tarball)
    prefix = "./" + (options.archive_folder + "/" if options.archive_folder else "")
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(options.epoch))
    namespace = uuid.uuid5(uuid.NAMESPACE_OID,
                           "qrbmp/%s/%s/%s" % (options.commit, options.archive, binary_name))
    files = []
    for name in sorted(os.listdir(options.out_dir)):
        if name == SPDX_DOCUMENT:
            continue
        path = os.path.join(options.out_dir, name)
        files.append({
            "SPDXID": spdx_id("File-" + name), "fileName": prefix + name,
            "fileTypes": file_type(name, options),
            "checksums": [{"algorithm": algorithm.upper(), "checksumValue": digest(path, algorithm)}
                          for algorithm in ["sha1", "sha256"]],
            "licenseConcluded": "NOASSERTION", "copyrightText": "NOASSERTION",
        })
    by_name = {entry["fileName"][len(prefix):]: entry for entry in files}
    binary, source = by_name[binary_name], by_name[tarball]
    binary["comment"] = "qrbmp %s for %s, SHA-256 %s." % (
        options.version, options.target, binary["checksums"][1]["checksumValue"])
    source["comment"] = "libqrencode's source, the tarball the executable was built from."
    qrbmp = {
        "SPDXID": spdx_id("Package-qrbmp"), "name": "qrbmp", "versionInfo": options.version,
        "supplier": "Organization: The qrbmp developers", "downloadLocation": "NOASSERTION",
        "filesAnalyzed": True,
        "packageVerificationCode": {
            "packageVerificationCodeValue": verification_code(
                [entry["checksums"][0]["checksumValue"] for entry in files]),
            "packageVerificationCodeExcludedFiles": [prefix + SPDX_DOCUMENT]},
        "licenseConcluded": "MIT", "licenseDeclared": "MIT",
        "copyrightText": "2026 The qrbmp developers", "packageFileName": options.archive,
        "sourceInfo": "commit %s, source in %s" % (options.commit, options.source_archive),
        "comment": "The archive %s: the executable %s and what goes with it; this document "
                   "is the one file it holds that the verification code leaves out."
                   % (options.archive, binary_name),
    }
    qrencode = {
        "SPDXID": spdx_id("Package-libqrencode"), "name": "libqrencode",
        "versionInfo": options.qrencode_version, "downloadLocation": "NOASSERTION",
        "packageFileName": tarball, "filesAnalyzed": False,
        "checksums": [{"algorithm": "SHA256",
                       "checksumValue": digest(options.qrencode_tarball, "sha256")}],
        "licenseConcluded": "LGPL-2.1-or-later", "licenseDeclared": "LGPL-2.1-or-later",
        "copyrightText": "\n".join(qrencode_holders(options.qrencode_tarball,
                                                    options.qrencode_version)),
        "sourceInfo": "built from %s, which the archive holds" % tarball,
        "comment": "Linked statically; its license and notice are in the archive.",
    }
    packages = [qrbmp, qrencode]
    for runtime in linked:
        name, version, _ = runtime["packages"][0]
        packages.append({
            "SPDXID": spdx_id("Package-" + runtime["name"]), "name": runtime["name"],
            "versionInfo": version, "supplier": "Organization: Debian",
            "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
            "licenseConcluded": runtime["license"], "licenseDeclared": runtime["license"],
            "licenseComments": runtime["comment"], "copyrightText": "NOASSERTION",
            "description": runtime["description"],
            "comment": "Linked statically; its notice is %s in the archive." % runtime["notice"],
            "externalRefs": [
                {"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                 "referenceLocator": "pkg:deb/debian/%s@%s?arch=%s" % entry}
                for entry in sorted(runtime["packages"])],
        })
    relationships = [("SPDXRef-DOCUMENT", "DESCRIBES", qrbmp["SPDXID"])]
    relationships += [(qrbmp["SPDXID"], "CONTAINS", entry["SPDXID"]) for entry in files]
    relationships += [(binary["SPDXID"], "STATIC_LINK", package["SPDXID"])
                      for package in packages[1:]]
    relationships.append((binary["SPDXID"], "GENERATED_FROM", source["SPDXID"]))
    return {
        "spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0", "SPDXID": "SPDXRef-DOCUMENT",
        "name": "%s %s" % (options.archive, options.version),
        "documentNamespace": "urn:uuid:%s" % namespace,
        "creationInfo": {"created": created,
                         "creators": ["Organization: The qrbmp developers",
                                      "Tool: qrbmp-release-manifest"]},
        "packages": packages, "files": files,
        "relationships": [{"spdxElementId": a, "relationshipType": kind, "relatedSpdxElement": b}
                          for a, kind, b in relationships],
    }


def build_information(options, linked):
    """The toolchain record, as deb822 text."""
    binary_name = os.path.basename(options.binary)
    tarball = os.path.basename(options.qrencode_tarball)
    with open("/etc/os-release") as f:
        release = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    files = [(digest(path, "sha256"), os.path.getsize(path), os.path.basename(path))
             for path in [options.binary, options.qrencode_tarball]]
    host = "x86_64-w64-mingw32" if options.target == "windows" else \
        LINUX_MACHINES[options.target[len("linux-"):]]["host"]
    lines = [
        "Format: 1.0",
        "Source: qrbmp",
        "Version: %s" % options.version,
        "Commit: %s" % options.commit,
        "Binary: %s" % binary_name,
        "Archive: %s" % options.archive,
        "Host-Architecture: %s" % host,
        "Build-Architecture: %s" % subprocess.check_output(
            ["dpkg", "--print-architecture"], universal_newlines=True).strip(),
        "Build-Distribution: %s" % release.get("PRETTY_NAME", "unknown").strip('"'),
        "Build-Command: %s" % options.build_command,
        "Source-Date-Epoch: %d" % options.epoch,
        "Libqrencode: %s %s" % (options.qrencode_version, tarball),
        "Checksums-Sha256:",
    ] + [" %s %d %s" % entry for entry in sorted(files, key=lambda entry: entry[2])]
    packages = toolchain(options, linked)
    lines.append("Installed-Build-Depends:")
    lines += [" %s:%s (= %s)%s" % (name, arch, version, "," if i + 1 < len(packages) else "")
              for i, (name, version, arch) in enumerate(packages)]
    return "\n".join(lines) + "\n"


# REUSE-IgnoreStart
def qrencode_notice(options):
    binary_name = os.path.basename(options.binary)
    tarball = os.path.basename(options.qrencode_tarball)
    version = options.qrencode_version
    return """\
{binary} contains libqrencode {version}, linked statically.

libqrencode {version}
{holders}

libqrencode is free software; you can redistribute it and/or modify it under
the terms of the GNU Lesser General Public License as published by the Free
Software Foundation; either version 2.1 of the License, or any later version
(SPDX: LGPL-2.1-or-later). It is distributed WITHOUT ANY WARRANTY. The text of
the license is in libqrencode-COPYING.txt.

Source: {tarball}, beside this notice, is libqrencode's source
tarball exactly as published and as it was built (SHA-256
{sha256});
it is also the upstream source of Debian's source package qrencode
{version}-1. {source}, published beside this archive, holds the same
tarball with qrbmp's own source (MIT License, see LICENSE) at the same
commit.

Relinking: {relink}
""".format(binary=binary_name, version=version,
           holders="\n".join(qrencode_holders(options.qrencode_tarball, version)),
           source=options.source_archive, tarball=tarball,
           sha256=digest(options.qrencode_tarball, "sha256"), relink=options.relink)
# REUSE-IgnoreEnd


def runtime_notice(options, runtime):
    binary_name = os.path.basename(options.binary)
    versions = "\n".join("  %s %s (%s)" % entry for entry in sorted(runtime["packages"]))
    parts = [textwrap.fill("%s contains, linked statically, parts of %s." % (
                 binary_name, runtime["description"]), 78)
             + "\n\nThey come from these Debian 12 packages:\n\n%s\n" % versions,
             textwrap.fill("License (SPDX): %s. %s" % (runtime["license"], runtime["comment"]),
                           78) + "\n"]
    text = runtime.get("copyright_text")
    if text is None:
        with open(runtime["copyright"], encoding="utf-8") as f:
            text = f.read()
    parts.append("What follows is Debian's copyright file for it, /%s:\n\n%s"
                 % (runtime["copyright"].lstrip("/"), text))
    return "\n".join(parts)


def write(folder, name, data):
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(os.path.join(folder, name), mode, **({} if isinstance(data, bytes) else
                                                   {"encoding": "utf-8", "newline": "\n"})) as f:
        f.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--target", choices=TARGETS, required=True)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--archive", required=True)
    parser.add_argument("--archive-folder", default="")
    parser.add_argument("--source-archive", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--commit", required=True)
    parser.add_argument("--qrencode-tarball", required=True)
    parser.add_argument("--qrencode-version", required=True)
    parser.add_argument("--musl-deb", default="",
                        help="the Debian package of musl-dev that a Linux binary was linked "
                             "with")
    parser.add_argument("--build-command", default="scripts/build-release.sh")
    parser.add_argument("--relink", required=True,
                        help="how to rebuild and relink the executable, for the notices")
    parser.add_argument("out_dir")
    options = parser.parse_args()
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        sys.exit("release-manifest.py: SOURCE_DATE_EPOCH must be set to the commit's date")
    options.epoch = int(epoch)
    for path in [options.binary, options.qrencode_tarball]:
        if os.path.dirname(os.path.abspath(path)) != os.path.abspath(options.out_dir):
            sys.exit("release-manifest.py: %s is not in %s" % (path, options.out_dir))
    if options.target != "windows" and not options.musl_deb:
        sys.exit("release-manifest.py: a Linux target needs --musl-deb")
    linked = runtimes(options)

    write(options.out_dir, "libqrencode-COPYING.txt",
          tarball_member(options.qrencode_tarball, options.qrencode_version, "COPYING"))
    write(options.out_dir, "libqrencode-NOTICE.txt", qrencode_notice(options))
    for runtime in linked:
        write(options.out_dir, runtime["notice"], runtime_notice(options, runtime))
    write(options.out_dir, "qrbmp.buildinfo", build_information(options, linked))
    write(options.out_dir, SPDX_DOCUMENT,
          json.dumps(bill_of_materials(options, linked), indent=2, sort_keys=True) + "\n")


if __name__ == "__main__":
    main()
