#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Writes what goes into a binary archive beside the executable, qrbmp's own
README and LICENSE and libqrencode's source tarball, which the caller puts
into OUT_DIR first:

- the notices of the components linked in: libqrencode's (its holders, its
  license, the tarball beside it, where the relinking is told), and the
  runtime's, made
  from the copyright files that Debian ships with those packages: the
  MinGW-w64 runtime and the GCC runtime for Windows, musl (from the musl-dev
  package linked in) and the GCC runtime for Linux;
- qrbmp.buildinfo: the toolchain that built it, in the manner of a Debian
  .buildinfo: the installed packages of the compiler, binutils, the C or
  MinGW-w64 runtime and the build tools, with their versions, the package
  that was only unpacked (musl-dev, in a field of its own, with its
  checksum), and the checksums of the executable and the tarball;
- qrbmp.spdx.json, written last: an SPDX 2.3 bill of materials of the
  archive: a package holding every file under OUT_DIR (each with its SHA-1 and
  SHA-256, the package with the verification code over them), the
  executable statically linked with every component, each named with its
  version (from the installed Debian packages, dpkg-query, or for musl
  from the musl-dev package given, which was linked in), its license (for
  musl and the MinGW-w64 runtime, those of the files the binary links, as
  its link map names them and Debian's copyright file gives the licenses of
  their sources) and, for libqrencode, the
  SHA-256 of the tarball it was built from, its supplier (Debian, whose
  source package the tarball is fetched from) and originator.

For the Windows zip, every text file written here has CRLF line ends.

The output depends on nothing but its arguments and the installed packages:
no time but SOURCE_DATE_EPOCH, no path, no host name, everything sorted.

    release-manifest.py --target windows|linux-MACHINE
        --binary PATH --archive NAME [--archive-folder NAME]
        --source-archive NAME --version VERSION --commit SHA
        --qrencode-tarball PATH --qrencode-version VERSION
        --link-map PATH [--musl-deb PATH] [--build-command COMMAND] OUT_DIR

with SOURCE_DATE_EPOCH set; scripts/build-release.sh runs it, after
scripts/lib/relink-kit.py. The binary and the tarball are files of OUT_DIR;
--archive-folder names the folder that holds OUT_DIR's files in the
archive, if any.
"""

import argparse
import fnmatch
import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import textwrap
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import linux_machines  # noqa: E402 - scripts/lib/linux_machines.py


# The Linux machines, one a line of cmake/linux-machines.txt in the checkout
# that holds this file: {machine:
# {"debian": its Debian architecture, "compiler": its compiler's GNU
# triple, "host": musl's triple, the GNU triple of the executable}}.
def linux_machines_table():
    return {name: {"debian": machine.debian, "compiler": machine.compiler,
                   "host": machine.musl}
            for name, machine in linux_machines.read().items()}


LINUX_MACHINES = linux_machines_table()
GCC = "12"


def gcc_runtime(machine):
    """The GCC runtime that the machine's compiler links in, Debian's
    packages of it (the first one's version naming it) and their copyright
    file: the compiler's own for this machine's architecture, else the
    cross compiler's."""
    if machine["debian"] == build_architecture():
        return ["libgcc-%s-dev" % GCC, "gcc-%s-base" % GCC], \
            "/usr/share/doc/gcc-%s-base/copyright" % GCC
    return ["libgcc-%s-dev-%s-cross" % (GCC, machine["debian"]), "gcc-%s-cross-base" % GCC], \
        "/usr/share/doc/gcc-%s-cross-base/copyright" % GCC


def linux_tools(machine):
    """The toolchain's packages for the machine: its compiler, binutils,
    GCC runtime and kernel headers."""
    triple = machine["compiler"]
    binutils = "binutils-" + triple.replace("_", "-")
    if machine["debian"] == build_architecture():
        return ["gcc-" + GCC, "g++-" + GCC, "cpp-" + GCC, "binutils", binutils,
                "linux-libc-dev"] + gcc_runtime(machine)[0]
    return ["gcc-%s-%s" % (GCC, triple), "g++-%s-%s" % (GCC, triple), "cpp-%s-%s" % (GCC, triple),
            binutils, "linux-libc-dev-%s-cross" % machine["debian"]] + gcc_runtime(machine)[0]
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


def build_architecture():
    """Debian's name of this machine's architecture."""
    return subprocess.check_output(["dpkg", "--print-architecture"],
                                   universal_newlines=True).strip()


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


# Debian's short names of licenses (its copyright format) as SPDX names;
# any other is a license of the component's own, LicenseRef-COMPONENT-NAME
# (LicenseRef-musl-NAME), whose text the bill of materials carries.
SPDX_NAMES = {"MIT": "MIT", "expat": "MIT", "ISC": "ISC", "BSD-2-clause": "BSD-2-Clause",
              "BSD-3-clause": "BSD-3-Clause", "ZPL-2.1": "ZPL-2.1",
              "GPL-2+": "GPL-2.0-or-later", "GPL-3+": "GPL-3.0-or-later",
              "LGPL-2+": "LGPL-2.0-or-later", "LGPL-2.1+": "LGPL-2.1-or-later"}


def copyright_stanzas(text):
    """The Files paragraphs of a Debian copyright file in its machine-readable
    format, in the file's order: [(patterns, license's short name, the
    text under its License field)]; and {short name: text} of its stand-alone
    License paragraphs."""
    stanzas, texts = [], {}
    for paragraph in re.split(r"\n\s*\n", text):
        fields, name = {}, None
        for line in paragraph.splitlines():
            if line[:1] in (" ", "\t") and name:
                fields[name].append(line.strip())
            elif ":" in line:
                name, value = line.split(":", 1)
                fields[name] = [value.strip()]
        if "License" not in fields:
            continue
        short, body = fields["License"][0], "\n".join(fields["License"][1:]).strip()
        if "Files" in fields:
            patterns = " ".join(fields["Files"]).split()
            stanzas.append((patterns, short, body))
        elif body:
            texts[short] = body
    return stanzas, texts


def spdx_license(short, owner="musl"):
    return SPDX_NAMES.get(short, "LicenseRef-%s-" % owner + re.sub(r"[^A-Za-z0-9.-]", "-", short))


def spdx_licenses(short, owner, body="", texts=None):
    """The SPDX licenses of a License field's short name, each of a
    conjunction ("BSD-2-clause-NetBSD and ISC") on its own: [(SPDX license,
    its text)], the text that of a stand-alone License paragraph of its
    name (in TEXTS) or the field's own (BODY), if any."""
    names = short.split(" and ")
    return [(spdx_license(name, owner),
             (texts or {}).get(name) or (texts or {}).get(short) or body) for name in names]


def linked_musl_files(link_map):
    """What the link map says the executable links of musl: the members of
    libc.a that the linker took ("Archive member included") and the start
    files it loaded from libc.a's folder, as (kind, name): ("member",
    "memcpy.lo"), ("start", "crti.o")."""
    with open(link_map, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().splitlines()
    members, folders, loaded = set(), set(), []
    for line in lines:
        member = re.match(r"^(\S.*)/libc\.a\(([^()]+)\)", line)
        if member:
            folders.add(member.group(1))
            members.add(member.group(2))
        load = re.match(r"^LOAD (.+)/([^/]+\.o)$", line)
        if load:
            loaded.append(load.groups())
    if not members:
        sys.exit("release-manifest.py: %s names no member of musl's libc.a" % link_map)
    starts = {name for folder, name in loaded if folder in folders}
    return sorted([("member", name) for name in members] + [("start", name) for name in starts])


def musl_source_candidates(kind, name, arch, pattern):
    """The paths in musl's source that the linked file NAME may be built
    from, as they would have to be for PATTERN (a Files pattern) to name
    them: musl's build takes src/DIR/STEM.c, or src/DIR/ARCH/STEM.c, .s or
    .S in its stead where the machine ARCH has one; the start files come
    from crt/ the same way. An archive member names no DIR, so it is
    PATTERN's own."""
    stem = name.rsplit(".", 1)[0]
    if kind == "start":
        tops = ["crt"]
    else:
        parts = pattern.split("/")
        tops = ["src/" + (parts[1] if len(parts) > 2 and parts[0] == "src" else "any")]
    return ["%s/%s.c" % (top, stem) for top in tops] + [
        "%s/%s/%s.%s" % (top, arch, stem, extension) for top in tops
        for extension in ["c", "s", "S"]]


def musl_licenses(copyright_text, linked, arch):
    """The licenses of what the executable links of musl, from the Files
    paragraphs of Debian's copyright file: for each file linked, those of
    the paragraphs that name a path it may be built from (the last one for
    each path, as the format says), but the catch-all "*" where a more
    particular paragraph names one. As ({SPDX license: [(file linked,
    pattern)]}, {SPDX license: text} for the licenses of musl's own).
    Where a paragraph names a source file of the same name in another
    folder, its license is counted too: a license may be named that the
    file linked does not carry, but none that it carries is left out."""
    stanzas, texts = copyright_stanzas(copyright_text)
    found, extracted = {}, {}
    for kind, name in linked:
        paths = {}
        for index, (patterns, short, body) in enumerate(stanzas):
            for pattern in patterns:
                for path in musl_source_candidates(kind, name, arch, pattern):
                    if fnmatch.fnmatchcase(path, pattern):
                        paths[path] = (index, pattern, short, body)
        particular = {path: hit for path, hit in paths.items() if hit[1] != "*"}
        for _, pattern, short, body in sorted(set((particular or paths).values())):
            spdx = spdx_license(short)
            found.setdefault(spdx, []).append((name, pattern))
            if spdx.startswith("LicenseRef-"):
                extracted.setdefault(spdx, [])
                text = texts.get(short) or body
                if text and text not in extracted[spdx]:
                    extracted[spdx].append(text)
    return found, {spdx: "\n\n".join(parts) for spdx, parts in extracted.items()}


def license_expression(licenses, first="MIT"):
    """The licenses, as an SPDX conjunction: FIRST first, then in name
    order."""
    return " AND ".join(sorted(licenses, key=lambda name: (name != first, name)))


def musl_runtime(options, machine):
    copyright_text = deb_member(options.musl_deb, MUSL_COPYRIGHT).decode("utf-8")
    linked = linked_musl_files(options.link_map)
    found, extracted = musl_licenses(copyright_text, linked, machine["host"].split("-")[0])
    members = [name for kind, name in linked if kind == "member"]
    starts = [name for kind, name in linked if kind == "start"]
    others = []
    for spdx in sorted(found):
        if spdx == "MIT":
            continue
        patterns = sorted({pattern for _, pattern in found[spdx]})
        files = sorted({name for name, _ in found[spdx]})
        others.append("%s (%s: %s)" % (", ".join(files), ", ".join(patterns), spdx))
    comment = ("Of musl it links %d members of libc.a and the start files %s. "
               % (len(members), ", ".join(starts)))
    if others:
        comment += ("Under other terms than musl's MIT License, as Debian's copyright file "
                    "names their sources: %s." % "; ".join(others))
    all_stanzas, texts = copyright_stanzas(copyright_text)
    declared = {spdx_license(short) for _, short, _ in all_stanzas}
    for _, short, body in all_stanzas:
        spdx = spdx_license(short)
        if spdx.startswith("LicenseRef-") and spdx not in extracted:
            extracted[spdx] = texts.get(short) or body
    return {"name": "musl",
            "description": "musl, the C library (libc.a and its start files)",
            "packages": [musl_package(options, machine["debian"])],
            "license": license_expression(found), "declared": license_expression(declared),
            "comment": comment, "extracted": extracted,
            "copyright": MUSL_COPYRIGHT, "copyright_text": copyright_text,
            "unpacked": options.musl_deb, "notice": "musl-NOTICE.txt"}


# Debian's copyright file of the MinGW-w64 runtime, which
# mingw-w64-x86-64-dev's files are under (its copyright file points there).
MINGW_COPYRIGHT = "/usr/share/doc/mingw-w64-common/copyright"
MINGW_TRIPLE = "x86_64-w64-mingw32"
# Where an import library's stubs come from: dlltool makes libNAME.a from
# NAME.def (or NAME.def.in, preprocessed) in one of these folders of the
# runtime's source, with no debug information to say which.
MINGW_DEF_FOLDERS = ["mingw-w64-crt/lib-common", "mingw-w64-crt/lib64"]


def linked_mingw_files(link_map):
    """What the link map of a MinGW-w64 link says the executable links of
    the runtime: the members that the linker took from the libraries in the
    runtime's folder (the one of libmingw32.a) and the start files it loaded
    from there, as sorted (library path, member) and (start file path,
    None)."""
    with open(link_map, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().splitlines()
    members, loaded = set(), []
    for line in lines:
        member = re.match(r"^(\S.*)/(lib[^/()]+\.a)\(([^()]+)\)", line)
        if member:
            members.add(member.groups())
        load = re.match(r"^LOAD (.+)/([^/]+\.o)$", line)
        if load:
            loaded.append(load.groups())
    folders = {folder for folder, library, _ in members if library == "libmingw32.a"}
    if len(folders) != 1:
        sys.exit("release-manifest.py: %s names no member of MinGW-w64's libmingw32.a" % link_map)
    folder = folders.pop()
    return sorted([("%s/%s" % (folder, library), name) for place, library, name in members
                   if place == folder] +
                  [("%s/%s" % (place, name), None) for place, name in loaded if place == folder])


def compiled_source(path):
    """The source file that an object's debug information names for its
    compile unit, as a path of the runtime's source ("mingw-w64-crt/..."),
    or None for an object without it."""
    info = subprocess.run([MINGW_TRIPLE + "-objdump", "--dwarf=info", path], check=True,
                          stdout=subprocess.PIPE, universal_newlines=True).stdout
    name = re.search(r"DW_AT_name\s*:(?: \([^)]*\):)? (\S+)", info)
    return re.sub(r"^(\./)+", "", name.group(1)) if name else None


def mingw_sources(linked):
    """{(library or start file, member): [the paths in the runtime's source it
    may be built from]}: the one its debug information names, or for an
    import library's stub, which has none, the .def files it may be made
    from."""
    sources = {}
    with tempfile.TemporaryDirectory(prefix="qrbmp-mingw.") as folder:
        for number, (library, member) in enumerate(linked):
            if member is None:
                path = library
            else:
                place = os.path.join(folder, str(number))
                os.mkdir(place)
                subprocess.run([MINGW_TRIPLE + "-ar", "x", library, member], cwd=place,
                               check=True)
                path = os.path.join(place, member)
            source = compiled_source(path)
            if source:
                sources[(library, member)] = [source]
            else:
                stem = os.path.basename(library)[len("lib"):-len(".a")]
                sources[(library, member)] = ["%s/%s.%s" % (top, stem, extension)
                                              for top in MINGW_DEF_FOLDERS
                                              for extension in ("def", "def.in")]
    return sources


def mingw_licenses(copyright_text, sources):
    """The licenses of what the executable links of the runtime, from the
    Files paragraphs of Debian's copyright file: for each source path, the
    last paragraph that names it, as the format says; for a stub, those of
    every .def file it may be made from. As ({SPDX license: [(source,
    pattern)]}, {SPDX license: text} for the runtime's own)."""
    stanzas, texts = copyright_stanzas(copyright_text)
    found, extracted = {}, {}
    for paths in sources.values():
        for path in paths:
            hits = [(patterns, short, body) for patterns, short, body in stanzas
                    if any(fnmatch.fnmatchcase(path, pattern) for pattern in patterns)]
            if not hits:
                continue
            patterns, short, body = hits[-1]
            pattern = next(p for p in patterns if fnmatch.fnmatchcase(path, p))
            for spdx, text in spdx_licenses(short, "mingw-w64", body, texts):
                if (path, pattern) not in found.setdefault(spdx, []):
                    found[spdx].append((path, pattern))
                if spdx.startswith("LicenseRef-"):
                    extracted[spdx] = text
    return found, extracted


def mingw_runtime(options):
    with open(MINGW_COPYRIGHT, encoding="utf-8") as f:
        copyright_text = f.read()
    linked = linked_mingw_files(options.link_map)
    sources = mingw_sources(linked)
    found, extracted = mingw_licenses(copyright_text, sources)
    members = [(library, member) for library, member in linked if member]
    starts = [os.path.basename(library) for library, member in linked if member is None]
    stubs = sorted({os.path.basename(library) for (library, member), paths in sources.items()
                    if len(paths) > 1})
    by_license = []
    for spdx in sorted(found, key=lambda name: (name != "ZPL-2.1", name)):
        paths = sorted({path for path, _ in found[spdx]})
        patterns = sorted({pattern for _, pattern in found[spdx]})
        by_license.append("%s: %s (Files: %s)" % (spdx, ", ".join(paths), ", ".join(patterns)))
    comment = ("Of the MinGW-w64 runtime it links %d members of %s and the start file %s, as "
               "its link map names them; each one's license is that of its source, as its "
               "debug information names it, in Debian's copyright file; the import "
               "libraries' stubs (of %s) have none, and count with every .def file they may "
               "be made from. %s." % (
                   len(members), ", ".join(sorted({os.path.basename(library)
                                                   for library, _ in members})),
                   ", ".join(starts), ", ".join(stubs), "; ".join(by_license)))
    stanzas, texts = copyright_stanzas(copyright_text)
    # What the copyright file gives the runtime's source, mingw-w64-crt/.
    declared = set()
    for patterns, short, body in stanzas:
        if any(p == "*" or p.startswith("mingw-w64-crt/") for p in patterns):
            for spdx, text in spdx_licenses(short, "mingw-w64", body, texts):
                declared.add(spdx)
                if spdx.startswith("LicenseRef-") and not extracted.get(spdx):
                    extracted[spdx] = text
    for spdx, text in list(extracted.items()):
        if not text:
            extracted[spdx] = ("The license that Debian's copyright file, %s, names %s; "
                               "mingw-w64-runtime-NOTICE.txt carries that file."
                               % (MINGW_COPYRIGHT, spdx[len("LicenseRef-mingw-w64-"):]))
    return {"name": "mingw-w64-runtime",
            "description": "the MinGW-w64 C runtime: its start-up code and the static parts "
                           "of its C library (crt2u.o, libmingw32, libmingwex, libmsvcrt and "
                           "the import libraries of Windows' DLLs)",
            "packages": [installed("mingw-w64-x86-64-dev"), installed("mingw-w64-common")],
            "license": license_expression(found, first="ZPL-2.1"),
            "declared": license_expression(declared, first="ZPL-2.1"),
            "comment": comment, "extracted": extracted,
            "copyright": MINGW_COPYRIGHT, "notice": "mingw-w64-runtime-NOTICE.txt"}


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
            mingw_runtime(options),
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
        musl_runtime(options, machine),
        {"name": "gcc-runtime",
         "description": "the GCC runtime: libgcc (the helper routines the compiler calls) "
                        "and its start files; qrbmp uses nothing of libstdc++",
         "packages": [installed(name) for name in gcc_runtime(machine)[0]],
         "license": "GPL-3.0-or-later WITH GCC-exception-3.1",
         "comment": gcc_comment,
         "copyright": gcc_runtime(machine)[1],
         "notice": "gcc-runtime-NOTICE.txt"},
    ]


def toolchain(options, linked):
    """The installed packages of the toolchain record, as (name, version,
    architecture): the tools and the runtime linked in, but what was only
    unpacked (musl-dev)."""
    if options.target == "windows":
        names = WINDOWS_TOOLS + BUILD_TOOLS + ["zip"]
    else:
        machine = LINUX_MACHINES[options.target[len("linux-"):]]
        names = linux_tools(machine) + BUILD_TOOLS + ["tar", "gzip"]
    packages = {installed(name) for name in names}
    for runtime in linked:
        if not runtime.get("unpacked"):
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
    if name == os.path.basename(options.binary) or name.endswith((".o", ".obj")):
        return ["BINARY"]
    if name.endswith(".a"):
        return ["ARCHIVE", "BINARY"]
    if name == os.path.basename(options.qrencode_tarball):
        return ["ARCHIVE", "SOURCE"]
    if name.endswith(".cmake"):
        return ["SOURCE", "TEXT"]
    if name == "qrbmp.buildinfo":
        return ["TEXT"]
    return ["DOCUMENTATION", "TEXT"]


def out_files(folder):
    """The files under FOLDER, as sorted "/"-separated paths below it."""
    names = []
    for parent, _, files in os.walk(folder):
        relative = os.path.relpath(parent, folder)
        names += [name if relative == "." else "%s/%s" % (relative.replace(os.sep, "/"), name)
                  for name in files]
    return sorted(names)


def qrencode_originator(tarball, version):
    """libqrencode's author, as SPDX names a person, from the first
    copyright line of its README."""
    # REUSE-IgnoreStart
    match = re.match(r"^Copyright \(C\) [0-9, -]+ (.+?)\s*$", qrencode_holders(tarball, version)[0])
    # REUSE-IgnoreEnd
    if not match:
        sys.exit("release-manifest.py: libqrencode's README names no author")
    return "Person: %s" % match.group(1)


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
    for name in out_files(options.out_dir):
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
        "supplier": "Organization: Debian",
        "originator": qrencode_originator(options.qrencode_tarball, options.qrencode_version),
        "packageFileName": tarball, "filesAnalyzed": False,
        "checksums": [{"algorithm": "SHA256",
                       "checksumValue": digest(options.qrencode_tarball, "sha256")}],
        "licenseConcluded": "LGPL-2.1-or-later", "licenseDeclared": "LGPL-2.1-or-later",
        "copyrightText": "\n".join(qrencode_holders(options.qrencode_tarball,
                                                    options.qrencode_version)),
        "sourceInfo": "built from %s, which the archive holds: the upstream tarball of "
                      "Debian's source package qrencode %s-1" % (tarball, options.qrencode_version),
        "comment": "Linked statically; its license and notice are in the archive.",
    }
    packages = [qrbmp, qrencode]
    for runtime in linked:
        name, version, _ = runtime["packages"][0]
        packages.append({
            "SPDXID": spdx_id("Package-" + runtime["name"]), "name": runtime["name"],
            "versionInfo": version, "supplier": "Organization: Debian",
            "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
            "licenseConcluded": runtime["license"],
            "licenseDeclared": runtime.get("declared", runtime["license"]),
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
    # The licenses of a component's own (LicenseRef-), with their texts.
    extracted = [{"licenseId": spdx, "name": spdx[len("LicenseRef-"):], "extractedText": text}
                 for runtime in linked
                 for spdx, text in sorted(runtime.get("extracted", {}).items())]
    document = {
        "spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0", "SPDXID": "SPDXRef-DOCUMENT",
        "name": "%s %s" % (options.archive, options.version),
        "documentNamespace": "urn:uuid:%s" % namespace,
        "creationInfo": {"created": created,
                         "creators": ["Organization: The qrbmp developers",
                                      "Tool: qrbmp-release-manifest-%s" % options.version]},
        "packages": packages, "files": files,
        "relationships": [{"spdxElementId": a, "relationshipType": kind, "relatedSpdxElement": b}
                          for a, kind, b in relationships],
    }
    if extracted:
        document["hasExtractedLicensingInfos"] = extracted
    return document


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
        "Build-Architecture: %s" % build_architecture(),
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
    # What was not installed but unpacked into the build folder and linked
    # in, and the package file it came from.
    unpacked = [runtime for runtime in linked if runtime.get("unpacked")]
    if unpacked:
        lines.append("Unpacked-Build-Depends:")
        lines += [" %s:%s (= %s)%s" % (name, arch, version, "," if i + 1 < len(unpacked) else "")
                  for i, (name, version, arch) in enumerate(
                      runtime["packages"][0] for runtime in unpacked)]
        lines.append("Unpacked-Checksums-Sha256:")
        lines += [" %s %d %s" % (digest(runtime["unpacked"], "sha256"),
                                 os.path.getsize(runtime["unpacked"]),
                                 os.path.basename(runtime["unpacked"])) for runtime in unpacked]
    return "\n".join(lines) + "\n"


# REUSE-IgnoreStart
def qrencode_notice(options):
    binary_name = os.path.basename(options.binary)
    musl = ""
    if options.musl_deb:
        package = (deb_field(options.musl_deb, "Version"),
                   deb_field(options.musl_deb, "Architecture"))
        musl = (" and musl-dev %s for %s, installed or as its package file %s (the "
                "downloads folder of a qrbmp checkout that built the release keeps it)"
                % (package + (os.path.basename(options.musl_deb),)))
    relinking = textwrap.fill(
        "Relinking: RELINK.txt, beside this notice, says how to relink {binary} with a changed "
        "libqrencode from this archive alone: relink/ holds qrbmp's own compiled code as it "
        "went into {binary}, the command that linked it and a CMake script that builds "
        "libqrencode from a source tarball of any name and links {binary} again. It runs "
        "offline, on Debian 12 with the packages that RELINK.txt names{musl}.".format(
            binary=binary_name, musl=musl), 78, break_on_hyphens=False)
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
tarball with qrbmp's own source (MIT License, see {license}) at the same
commit.

{relinking}
""".format(binary=binary_name, version=version, relinking=relinking,
           holders="\n".join(qrencode_holders(options.qrencode_tarball, version)),
           source=options.source_archive, tarball=tarball,
           sha256=digest(options.qrencode_tarball, "sha256"),
           license="LICENSE.txt" if options.target == "windows" else "LICENSE")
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


def write(folder, name, data, newline):
    """Writes DATA, text or bytes of text, with NEWLINE line ends."""
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data.replace(b"\r\n", b"\n").replace(b"\n", newline.encode("ascii")))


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
    parser.add_argument("--link-map", default="",
                        help="the binary's link map (ld -Map), which says what of musl or "
                             "the MinGW-w64 runtime it links")
    parser.add_argument("--build-command", default="scripts/build-release.sh")
    parser.add_argument("out_dir")
    options = parser.parse_args()
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        sys.exit("release-manifest.py: SOURCE_DATE_EPOCH must be set to the commit's date")
    options.epoch = int(epoch)
    for path in [options.binary, options.qrencode_tarball]:
        if os.path.dirname(os.path.abspath(path)) != os.path.abspath(options.out_dir):
            sys.exit("release-manifest.py: %s is not in %s" % (path, options.out_dir))
    if options.target != "windows" and not (options.musl_deb and options.link_map):
        sys.exit("release-manifest.py: a Linux target needs --musl-deb and --link-map")
    if options.target == "windows" and not options.link_map:
        sys.exit("release-manifest.py: the Windows target needs --link-map")
    linked = runtimes(options)
    newline = "\r\n" if options.target == "windows" else "\n"

    write(options.out_dir, "libqrencode-COPYING.txt",
          tarball_member(options.qrencode_tarball, options.qrencode_version, "COPYING"), newline)
    write(options.out_dir, "libqrencode-NOTICE.txt", qrencode_notice(options), newline)
    for runtime in linked:
        write(options.out_dir, runtime["notice"], runtime_notice(options, runtime), newline)
    write(options.out_dir, "qrbmp.buildinfo", build_information(options, linked), newline)
    write(options.out_dir, SPDX_DOCUMENT,
          json.dumps(bill_of_materials(options, linked), indent=2, sort_keys=True) + "\n",
          newline)


if __name__ == "__main__":
    main()
