#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Writes what goes into a binary archive beside the executable, besides
qrbmp's own README and LICENSE:

- qrbmp.spdx.json: an SPDX 2.3 bill of materials naming the executable and
  every component linked into it, with its version (from the installed
  Debian packages, dpkg-query), its license and, for libqrencode, the
  SHA-256 of the tarball that was built;
- qrbmp.buildinfo: the toolchain that built it, in the manner of a Debian
  .buildinfo: the installed packages of the compiler, binutils, the C or
  MinGW-w64 runtime and the build tools, with their versions, and the
  executable's checksum;
- the notices of the components linked in: libqrencode's (its holders, its
  license, its source and how to relink), and the runtime's, made from the
  copyright files that Debian installs with those packages: the MinGW-w64
  runtime and the GCC runtime for Windows, the GNU C Library and the GCC
  runtime for Linux.

The output depends on nothing but its arguments and the installed packages:
no time but SOURCE_DATE_EPOCH, no path, no host name, everything sorted.

    release-manifest.py --target windows|linux --binary PATH --archive NAME
        --source-archive NAME --version VERSION --commit SHA
        --qrencode-tarball PATH --qrencode-version VERSION --relink TEXT
        [--build-command COMMAND] OUT_DIR

with SOURCE_DATE_EPOCH set; scripts/build-release.sh runs it.
"""

import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
import tarfile
import textwrap
import time
import uuid

# What each target links in besides qrbmp and libqrencode: a name, the Debian
# packages that ship it (the first one's version names it), its license as
# an SPDX expression, the copyright file that Debian installs with it, and
# the name of its notice in the archive.
RUNTIMES = {
    "windows": [
        {"name": "mingw-w64-runtime",
         "description": "MinGW-w64 C runtime: start-up code and the static parts of its C library "
                        "(crt2.o, libmingw32, libmingwex, libmsvcrt)",
         "packages": ["mingw-w64-x86-64-dev", "mingw-w64-common"],
         "license": "ZPL-2.1",
         "comment": "Most of the runtime is under the ZPL 2.1, which asks binary copies to "
                    "reproduce its notice; some parts are public domain or under other "
                    "permissive licenses, all listed in the notice.",
         "copyright": "/usr/share/doc/mingw-w64-common/copyright",
         "notice": "mingw-w64-runtime-NOTICE.txt"},
        {"name": "gcc-runtime",
         "description": "GCC runtime libraries: libgcc and libssp (the stack protector and "
                        "the fortified calls); qrbmp uses nothing of libstdc++",
         "packages": ["gcc-mingw-w64-x86-64-win32", "gcc-mingw-w64-base"],
         "license": "GPL-3.0-or-later WITH GCC-exception-3.1",
         "comment": "The GCC Runtime Library Exception lets code compiled with GCC be "
                    "distributed under any terms.",
         "copyright": "/usr/share/doc/gcc-mingw-w64-base/copyright",
         "notice": "gcc-runtime-NOTICE.txt"},
    ],
    "linux": [
        {"name": "glibc",
         "description": "The GNU C Library, linked statically (libc.a)",
         "packages": ["libc6-dev"],
         "source_package": True,
         "license": "LGPL-2.1-or-later",
         "comment": "Some parts are under other licenses, listed in the notice.",
         "copyright": "/usr/share/doc/libc6/copyright",
         "notice": "glibc-NOTICE.txt"},
        {"name": "gcc-runtime",
         "description": "GCC runtime libraries: libgcc and libgcc_eh (the unwinder that "
                        "the static C library uses); qrbmp uses nothing of libstdc++",
         "packages": ["libgcc-12-dev", "gcc-12-base"],
         "license": "GPL-3.0-or-later WITH GCC-exception-3.1",
         "comment": "The GCC Runtime Library Exception lets code compiled with GCC be "
                    "distributed under any terms.",
         "copyright": "/usr/share/doc/gcc-12-base/copyright",
         "notice": "gcc-runtime-NOTICE.txt"},
    ],
}

# The packages whose versions make the toolchain record.
TOOLCHAIN = {
    "windows": ["g++-mingw-w64-x86-64-win32", "gcc-mingw-w64-x86-64-win32", "gcc-mingw-w64-base",
                "binutils-mingw-w64-x86-64", "mingw-w64-x86-64-dev", "mingw-w64-common", "cmake",
                "make", "pkg-config", "bzip2", "zip"],
    "linux": ["g++-12", "gcc-12", "cpp-12", "gcc-12-base", "libgcc-12-dev", "libstdc++-12-dev",
              "libc6-dev", "linux-libc-dev", "binutils", "binutils-x86-64-linux-gnu", "cmake",
              "make", "pkg-config", "bzip2", "tar", "gzip"],
}

HOST = {"windows": "x86_64-w64-mingw32", "linux": "x86_64-linux-gnu"}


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


def source_package(package):
    """The source package that PACKAGE was built from, and its version."""
    source = package_field(package, "source:Package")
    return source, package_field(package, "source:Version")


def digest(path, algorithm):
    with open(path, "rb") as f:
        return hashlib.new(algorithm, f.read()).hexdigest()


def qrencode_holders(tarball, version):
    """The copyright lines of libqrencode's README, in its tarball."""
    with tarfile.open(tarball) as archive:
        readme = archive.extractfile("qrencode-%s/README" % version).read().decode()
    # REUSE-IgnoreStart
    return re.findall(r"^Copyright \(C\) .*$", readme, re.M)
    # REUSE-IgnoreEnd


def spdx_id(name):
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", name)


def bill_of_materials(options, runtimes):
    """The SPDX 2.3 document, as a dictionary."""
    binary_name = os.path.basename(options.binary)
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(options.epoch))
    namespace = uuid.uuid5(uuid.NAMESPACE_OID,
                           "qrbmp/%s/%s/%s" % (options.commit, options.archive, binary_name))
    qrbmp = {
        "SPDXID": spdx_id("Package-qrbmp"), "name": "qrbmp", "versionInfo": options.version,
        "supplier": "Organization: The qrbmp developers", "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False, "licenseConcluded": "MIT", "licenseDeclared": "MIT",
        "copyrightText": "2026 The qrbmp developers", "packageFileName": options.archive,
        "sourceInfo": "commit %s, source in %s" % (options.commit, options.source_archive),
    }
    tarball = os.path.basename(options.qrencode_tarball)
    qrencode = {
        "SPDXID": spdx_id("Package-libqrencode"), "name": "libqrencode",
        "versionInfo": options.qrencode_version, "downloadLocation": "NOASSERTION",
        "packageFileName": tarball, "filesAnalyzed": False,
        "checksums": [{"algorithm": "SHA256",
                       "checksumValue": digest(options.qrencode_tarball, "sha256")}],
        "licenseConcluded": "LGPL-2.1-or-later", "licenseDeclared": "LGPL-2.1-or-later",
        "copyrightText": "\n".join(qrencode_holders(options.qrencode_tarball,
                                                    options.qrencode_version)),
        "sourceInfo": "built from %s, in %s" % (tarball, options.source_archive),
        "comment": "Linked statically; its license and notice are in the archive.",
    }
    packages = [qrbmp, qrencode]
    for runtime in runtimes:
        first = runtime["packages"][0]
        package = {
            "SPDXID": spdx_id("Package-" + runtime["name"]), "name": runtime["name"],
            "versionInfo": package_version(first), "supplier": "Organization: Debian",
            "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
            "licenseConcluded": runtime["license"], "licenseDeclared": runtime["license"],
            "licenseComments": runtime["comment"], "copyrightText": "NOASSERTION",
            "description": runtime["description"],
            "comment": "Linked statically; its notice is %s in the archive." % runtime["notice"],
            "externalRefs": [
                {"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                 "referenceLocator": "pkg:deb/debian/%s@%s?arch=%s" % (
                     name, package_version(name), package_field(name, "Architecture"))}
                for name in sorted(runtime["packages"])],
        }
        packages.append(package)
    binary = {
        "SPDXID": spdx_id("File-" + binary_name), "fileName": "./" + binary_name,
        "checksums": [{"algorithm": algorithm.upper(),
                       "checksumValue": digest(options.binary, algorithm)}
                      for algorithm in ["sha1", "sha256"]],
        "licenseConcluded": "NOASSERTION", "copyrightText": "NOASSERTION",
    }
    relationships = [
        ("SPDXRef-DOCUMENT", "DESCRIBES", qrbmp["SPDXID"]),
        (qrbmp["SPDXID"], "CONTAINS", binary["SPDXID"]),
    ] + [(binary["SPDXID"], "STATIC_LINK", package["SPDXID"]) for package in packages[1:]]
    return {
        "spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0", "SPDXID": "SPDXRef-DOCUMENT",
        "name": "%s %s" % (options.archive, options.version),
        "documentNamespace": "urn:uuid:%s" % namespace,
        "creationInfo": {"created": created,
                         "creators": ["Organization: The qrbmp developers",
                                      "Tool: qrbmp-release-manifest"]},
        "packages": packages, "files": [binary],
        "relationships": [{"spdxElementId": a, "relationshipType": kind, "relatedSpdxElement": b}
                          for a, kind, b in relationships],
    }


def build_information(options):
    """The toolchain record, as deb822 text."""
    binary_name = os.path.basename(options.binary)
    tarball = os.path.basename(options.qrencode_tarball)
    with open("/etc/os-release") as f:
        release = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    files = [(digest(path, "sha256"), os.path.getsize(path), os.path.basename(path))
             for path in [options.binary, options.qrencode_tarball]]
    lines = [
        "Format: 1.0",
        "Source: qrbmp",
        "Version: %s" % options.version,
        "Commit: %s" % options.commit,
        "Binary: %s" % binary_name,
        "Archive: %s" % options.archive,
        "Host-Architecture: %s" % HOST[options.target],
        "Build-Architecture: %s" % subprocess.check_output(
            ["dpkg", "--print-architecture"], universal_newlines=True).strip(),
        "Build-Distribution: %s" % release.get("PRETTY_NAME", "unknown").strip('"'),
        "Build-Command: %s" % options.build_command,
        "Source-Date-Epoch: %d" % options.epoch,
        "Libqrencode: %s %s" % (options.qrencode_version, tarball),
        "Checksums-Sha256:",
    ] + [" %s %d %s" % entry for entry in sorted(files, key=lambda entry: entry[2])]
    packages = sorted(TOOLCHAIN[options.target])
    lines.append("Installed-Build-Depends:")
    lines += [" %s (= %s)%s" % (name, package_version(name), "," if i + 1 < len(packages) else "")
              for i, name in enumerate(packages)]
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

Source: {source}, published beside this archive, holds the source tarball
that was built, {tarball} (SHA-256 {sha256}),
with qrbmp's own source (MIT License, see LICENSE) at the same commit. The
tarball is also the upstream source of Debian's source package
qrencode {version}-1.

Relinking: {relink}
""".format(binary=binary_name, version=version,
           holders="\n".join(qrencode_holders(options.qrencode_tarball, version)),
           source=options.source_archive, tarball=tarball,
           sha256=digest(options.qrencode_tarball, "sha256"), relink=options.relink)
# REUSE-IgnoreEnd


def runtime_notice(options, runtime):
    binary_name = os.path.basename(options.binary)
    versions = "\n".join("  %s %s" % (name, package_version(name))
                         for name in sorted(runtime["packages"]))
    parts = [textwrap.fill("%s contains parts of the %s, linked statically, as Debian 12 "
                           "packages them:" % (binary_name, runtime["description"]), 78)
             + "\n\n%s\n" % versions,
             textwrap.fill("License (SPDX): %s. %s" % (runtime["license"], runtime["comment"]),
                           78) + "\n"]
    if runtime.get("source_package"):
        source, version = source_package(runtime["packages"][0])
        parts.append(
            "Source: Debian's source package %s %s, from which the library was built; on Debian\n"
            "or a derivative with that package's sources configured: apt-get source %s=%s.\n"
            "The text of the LGPL 2.1 is in libqrencode-COPYING.txt.\n" % (
                source, version, source, version))
        parts.append("Relinking: %s\n" % options.relink)
    with open(runtime["copyright"], encoding="utf-8") as f:
        parts.append("What follows is Debian's copyright file for it, %s:\n\n%s"
                     % (runtime["copyright"], f.read()))
    return "\n".join(parts)


def write(folder, name, text):
    with open(os.path.join(folder, name), "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--target", choices=sorted(RUNTIMES), required=True)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--archive", required=True)
    parser.add_argument("--source-archive", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--commit", required=True)
    parser.add_argument("--qrencode-tarball", required=True)
    parser.add_argument("--qrencode-version", required=True)
    parser.add_argument("--build-command", default="scripts/build-release.sh")
    parser.add_argument("--relink", required=True,
                        help="how to rebuild and relink the executable, for the notices")
    parser.add_argument("out_dir")
    options = parser.parse_args()
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        sys.exit("release-manifest.py: SOURCE_DATE_EPOCH must be set to the commit's date")
    options.epoch = int(epoch)
    runtimes = RUNTIMES[options.target]

    write(options.out_dir, "qrbmp.spdx.json",
          json.dumps(bill_of_materials(options, runtimes), indent=2, sort_keys=True) + "\n")
    write(options.out_dir, "qrbmp.buildinfo", build_information(options))
    write(options.out_dir, "libqrencode-NOTICE.txt", qrencode_notice(options))
    for runtime in runtimes:
        write(options.out_dir, runtime["notice"], runtime_notice(options, runtime))


if __name__ == "__main__":
    main()
