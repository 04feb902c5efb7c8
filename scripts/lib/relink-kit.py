#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Writes into OUT_DIR, beside a release binary, what relinks it with a
changed libqrencode from the archive alone (LGPL 2.1 section 6a):

- relink/: qrbmp's own compiled code as the build linked it (every file of
  the build folder that the link command reads, but libqrencode's library),
  relink.cmake (cmake/relink.cmake: builds libqrencode from any tarball and
  runs the link command) and record.cmake, what this build did: the command
  that linked the binary and the compiler and flags that built libqrencode,
  read from the build folder, with its paths put as placeholders;
- RELINK.txt: how to relink, what it needs from outside the archive, and
  the link command itself.

    relink-kit.py --target TARGET --build FOLDER --root CHECKOUT
        --binary NAME [--musl-deb PATH] OUT_DIR

FOLDER is the target's build folder (CMake's Unix Makefiles), CHECKOUT the
checkout it was configured from, NAME the binary's name there; a Linux
target names the musl-dev package it was linked with. The Windows zip's
text files get CRLF line ends. Fails when a path of the checkout would be
left in what is written.
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import textwrap

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import linux_machines  # noqa: E402 - scripts/lib/linux_machines.py

LIBQRENCODE = "qrencode/lib/libqrencode.a"
# libqrencode's build within the target's (cmake/qrencode.cmake).
QRENCODE_BUILD = "qrencode-build/src/qrencode_build-build"
# The options of libqrencode's configure step that the record leaves out:
# what the compiler and flags recorded stand for, and what the relink sets
# itself.
CONFIGURE_LEFT_OUT = ("CMAKE_TOOLCHAIN_FILE", "CMAKE_PROJECT_INCLUDE", "QRBMP_", "CMAKE_BUILD_TYPE",
                      "CMAKE_INSTALL_PREFIX", "CMAKE_C_COMPILER", "CMAKE_C_FLAGS",
                      "CMAKE_POSITION_INDEPENDENT_CODE")


def fail(message):
    sys.exit("relink-kit.py: " + message)


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def make_variable(text, name):
    """The value of NAME in a makefile fragment of CMake's (flags.make)."""
    match = re.search(r"(?m)^%s = (.*)$" % re.escape(name), text)
    if not match:
        fail("no %s in the build's flags" % name)
    return match.group(1)


class Places:
    """The build's absolute paths and the placeholders that stand for them
    in the record: the build folder (<BUILD>, where relink.cmake builds),
    musl's headers and libraries (<MUSL_INCLUDE>, <MUSL_LIB>) and the
    checkout (<SOURCE>, which only prefix maps name: the kit folder)."""

    def __init__(self, build, root, musl):
        self.pairs = []
        if musl:
            self.pairs += [(os.path.join(musl, "include"), "<MUSL_INCLUDE>"),
                           (os.path.join(musl, "lib"), "<MUSL_LIB>")]
        self.pairs += [(build, "<BUILD>"), (root, "<SOURCE>")]
        self.root = root

    def put(self, argument):
        for path, placeholder in self.pairs:
            argument = argument.replace(path, placeholder)
        if self.root in argument:
            fail("the record would name %s: %s" % (self.root, argument))
        return argument


def link_command(build):
    """The command that linked the binary: the last line of CMake's
    link.txt, response files (@FILE) read in."""
    lines = read_text(os.path.join(build, "CMakeFiles", "qrbmp.dir", "link.txt")).splitlines()
    arguments = []
    for argument in shlex.split(lines[-1]):
        if argument.startswith("@") and os.path.isfile(os.path.join(build, argument[1:])):
            arguments += shlex.split(read_text(os.path.join(build, argument[1:])))
        else:
            arguments.append(argument)
    return arguments


def compiled_inputs(arguments, build):
    """The link command's inputs that this build compiled: its relative
    paths of files in the build folder, but the output and libqrencode."""
    inputs = []
    for i, argument in enumerate(arguments):
        if os.path.isabs(argument) or argument.startswith("-") or argument == LIBQRENCODE:
            continue
        if i > 0 and arguments[i - 1] == "-o":
            continue
        if os.path.isfile(os.path.join(build, argument)):
            inputs.append(argument)
    return inputs


def qrencode_options(build, places):
    """The -D options of libqrencode's configure step, as
    cmake/qrencode.cmake gave them, less those the record stands for."""
    text = read_text(os.path.join(build, "qrencode-build", "tmp", "qrencode_build-cfgcmd.txt"))
    command = text.split("=", 1)[1].strip().strip("'").split(";")
    options = [option for option in command if option.startswith("-D")
               and not option[2:].startswith(CONFIGURE_LEFT_OUT)]
    return [places.put(option) for option in options]


def package_of(program):
    """The Debian package that installed PROGRAM (dpkg -S)."""
    result = subprocess.run(["dpkg", "-S", program], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, universal_newlines=True)
    if result.returncode != 0:
        fail("%s belongs to no Debian package" % program)
    return result.stdout.split(":", 1)[0]


def deb_field(deb, field):
    return subprocess.run(["dpkg-deb", "-f", deb, field], check=True, stdout=subprocess.PIPE,
                          universal_newlines=True).stdout.strip()


def cmake_list(name, values):
    return "set(%s\n%s)\n" % (name, "".join("    [==[%s]==]\n" % value for value in values))


def shown(arguments):
    """A command as one may read it: quoted where a shell would need it."""
    return " ".join(shlex.quote(argument) for argument in arguments)


def paragraph(text, indent=""):
    return textwrap.fill(text, 78, initial_indent=indent, break_on_hyphens=False,
                         subsequent_indent=" " * len(indent)) + "\n"


def items(entries, indent="- "):
    """A list, one paragraph an entry: each but the last ends with ";", the
    last with "."."""
    return "".join(paragraph(entry + (";" if number + 1 < len(entries) else "."), indent)
                   for number, entry in enumerate(entries))


# The lines of RELINK.txt that are commands to type, indented by this much
# under the step that gives them; relink_test.py runs them as they stand.
COMMAND = "    "


def commands(*lines):
    return "".join(COMMAND + line + "\n" for line in lines)


# The placeholders of the record, each with what it stands for in a relink.
PLACEHOLDERS = [
    ("<BUILD>", "relinked/build, the folder where relink.cmake builds and links"),
    ("<SOURCE>", "the archive's unpacked folder ({folder}, relink/.. of relink.cmake), "
                 "which stands for the checkout the release was built in: only the prefix "
                 "maps name it, which keep that checkout's path out of the binary"),
    ("<MUSL_INCLUDE>", "musl's headers: relinked/build/musl/usr/include/{musl}, unpacked "
                       "from musl-dev's package file, or /usr/include/{musl} where musl-dev "
                       "is installed"),
    ("<MUSL_LIB>", "musl's libc.a and start files: relinked/build/musl/usr/lib/{musl}, or "
                   "/usr/lib/{musl}, the same way"),
]


def instructions(options, record):
    binary = options.binary
    windows = options.target == "windows"
    folder = "qrbmp-windows-x64" if windows else "qrbmp-" + options.target
    archive = "qrbmp-windows-x64.zip" if windows else folder + ".tar.gz"
    shipped = ", ".join(os.path.basename(name) for name in record["shipped"])
    native = record["build_architecture"]
    packages = record["packages"] + (["unzip"] if windows else [])
    needs = ["Debian 12's packages %s, installed (step 1)" % ", ".join(packages)]
    if record["musl"]:
        version, arch = record["musl"]
        needs.append(
            "musl-dev %s for %s, the C library that %s is linked with: its package file "
            "musl-dev_%s_%s.deb (step 2), looked for where -D MUSL_DEB=FILE names it, else in "
            "the folder that QRBMP_DOWNLOADS names (the downloads folder of a qrbmp checkout "
            "that built the release keeps it) and in the current folder; or musl-dev installed "
            "at that version" % (version, arch, binary, version, arch))
    parts = [
        "Relinking %s with a changed libqrencode\n" % binary,
        paragraph("This archive holds what relinks %s with a changed libqrencode from the "
                  "archive alone (the GNU LGPL 2.1, section 6a): qrbmp's own compiled code in "
                  "relink/ (%s), exactly as it went into %s; the command that linked it "
                  "(below); and relink/relink.cmake, which builds libqrencode from a source "
                  "tarball as the release built it and runs that command." % (
                      binary, shipped, binary)),
        paragraph("What it needs from outside the archive, on Debian 12 (bookworm) for %s, "
                  "as the release was built:" % native),
        items(needs),
        paragraph("The steps, typed in a terminal in the folder that holds %s (such as "
                  "~/Downloads; its path may hold spaces). The lines said to be typed as "
                  "root need root: type them after su -, or each after sudo. apt goes "
                  "online in the steps that fetch; the relink itself runs offline."
                  % archive),
        paragraph("Install the packages, as root:", "1. "),
        commands("apt-get install " + " ".join(packages)),
    ]
    step = 2
    foreign = record["musl"] and record["musl"][1] != native
    if record["musl"]:
        version, arch = record["musl"]
        fetch = "apt-get download musl-dev:%s=%s" % (arch, version)
        if foreign:
            parts += [
                paragraph("Fetch musl-dev %s for %s, which Debian 12 has while bookworm keeps "
                          "that version. apt fetches the packages of another architecture "
                          "only once dpkg has been told of it, so first, as root:"
                          % (version, arch), "2. "),
                commands("dpkg --add-architecture " + arch, "apt-get update"),
                paragraph("then, as yourself:", "   "),
                commands(fetch),
            ]
        else:
            parts += [paragraph("Fetch musl-dev %s for %s, which Debian 12 has while "
                                "bookworm keeps that version:" % (version, arch), "2. "),
                      commands(fetch)]
        step = 3
    unpack = ("unzip -q %s -d %s" % (archive, folder) if windows else "tar -xzf " + archive)
    relink = "cmake -D TARBALL=%s/%s -P %s/relink/relink.cmake" % (
        folder, options.tarball_name, folder)
    parts += [
        paragraph("Unpack this archive and relink %s with the libqrencode it was built from "
                  "(%s, in the archive), offline:" % (binary, options.tarball_name),
                  "%d. " % step),
        commands(unpack, relink, "cmp relinked/%s %s/%s" % (binary, folder, binary)),
        paragraph("relink.cmake builds in relinked/build and leaves relinked/%s%s; cmp "
                  "prints nothing, and ends with status 0, when it is byte for byte this "
                  "archive's %s." % (binary, ", which runs on Windows (or under Wine)"
                                     if windows else "", binary), "   "),
        paragraph("To relink with a changed libqrencode: change its source, pack it as a "
                  "tarball of any name (.tar.bz2, .tar.gz, .tar.xz or .zip) with its files "
                  "at the top or in one folder there, and run the cmake line of step %d "
                  "with TARBALL= naming it instead; a path that holds spaces goes in quotes, "
                  "as in -D \"TARBALL=/home/me/my qrencode.tar.gz\". -D OUT=FOLDER puts "
                  "relinked/ elsewhere." % step, "%d. " % (step + 1)),
    ]
    if foreign:
        parts += [paragraph("If %s was added for this alone, take it out again, as root:"
                            % record["musl"][1], "%d. " % (step + 2)),
                  commands("dpkg --remove-architecture " + record["musl"][1], "apt-get update")]
    used = [(name, meaning) for name, meaning in PLACEHOLDERS
            if any(name in value for value in record["link"] + record["options"]
                   + record["c_flags"])]
    parts += [
        paragraph("The link command, run in relinked/build:"),
        "  " + shown(record["link"]) + "\n",
        paragraph("libqrencode is built with its own CMake, with %s, the options"
                  % record["c_compiler"]),
        "  " + shown(record["options"]) + "\n",
        paragraph("and the C flags"),
        "  " + shown(record["c_flags"]) + "\n",
        paragraph("In these, as relink.cmake fills them in:"),
        items(["%s is %s" % (name, meaning.format(musl=record["musl_triple"], folder=folder))
               for name, meaning in used]),
    ]
    return "\n".join(parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--target", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--musl-deb", default="")
    parser.add_argument("--tarball-name", required=True)
    parser.add_argument("out_dir")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    root = os.path.abspath(options.root)
    linux = options.target != "windows"
    if linux and not options.musl_deb:
        fail("a Linux target needs --musl-deb")
    musl = os.path.join(root, "build-musl", options.target[len("linux-"):]) if linux else ""
    places = Places(build, root, musl)

    link = link_command(build)
    inputs = compiled_inputs(link, build)
    flags_make = read_text(os.path.join(build, QRENCODE_BUILD, "CMakeFiles", "qrencode.dir",
                                        "flags.make"))
    c_compiler = re.search(r"(?m)^# compile C with (\S+)$", flags_make)
    if not c_compiler:
        fail("the build's flags name no C compiler")
    record = {
        "link": [places.put(argument) for argument in link],
        "c_compiler": c_compiler.group(1),
        "c_flags": [places.put(flag) for flag in shlex.split(make_variable(flags_make,
                                                                           "C_FLAGS"))],
        "options": qrencode_options(build, places),
        "shipped": ["relink/" + os.path.basename(name) for name in inputs],
        "musl": (deb_field(options.musl_deb, "Version"),
                 deb_field(options.musl_deb, "Architecture")) if linux else None,
    }
    if len({os.path.basename(name) for name in inputs}) != len(inputs):
        fail("two inputs of the link command share a name: %s" % inputs)
    record["musl_triple"] = linux_machines.read()[options.target[len("linux-"):]].musl \
        if linux else ""
    record["build_architecture"] = subprocess.run(
        ["dpkg", "--print-architecture"], check=True, stdout=subprocess.PIPE,
        universal_newlines=True).stdout.strip()
    record["packages"] = sorted({package_of(record["c_compiler"]), package_of(link[0]),
                                 package_of(shutil.which("cmake")),
                                 package_of(shutil.which("make"))})

    newline = "\r\n" if options.target == "windows" else "\n"
    kit = os.path.join(options.out_dir, "relink")
    os.makedirs(kit, exist_ok=True)
    for name in inputs:
        shutil.copyfile(os.path.join(build, name), os.path.join(kit, os.path.basename(name)))
    text = "".join([
        "# What the release build of %s did, for relink.cmake (RELINK.txt).\n" % options.binary,
        "set(QRBMP_RELINK_BINARY %s)\n" % options.binary,
        "set(QRBMP_RELINK_SYSTEM %s)\n" % ("Linux" if linux else "Windows"),
        "set(QRBMP_RELINK_C_COMPILER %s)\n" % record["c_compiler"],
        cmake_list("QRBMP_RELINK_PACKAGES", record["packages"]),
        cmake_list("QRBMP_RELINK_QRENCODE_OPTIONS", record["options"]),
        cmake_list("QRBMP_RELINK_C_FLAGS", record["c_flags"]),
        "# Each file of relink/ and its place in the build folder.\n",
        cmake_list("QRBMP_RELINK_INPUTS",
                   [part for name in inputs for part in (os.path.basename(name), name)]),
        cmake_list("QRBMP_RELINK_LINK", record["link"]),
        "set(QRBMP_RELINK_LIBQRENCODE %s)\n" % LIBQRENCODE,
        "set(QRBMP_RELINK_MUSL_VERSION %s)\n" % (record["musl"][0] if linux else ""),
        "set(QRBMP_RELINK_MUSL_ARCH %s)\n" % (record["musl"][1] if linux else ""),
    ])
    for path, data in [(os.path.join(kit, "record.cmake"), text),
                       (os.path.join(kit, "relink.cmake"),
                        read_text(os.path.join(root, "cmake", "relink.cmake"))),
                       (os.path.join(options.out_dir, "RELINK.txt"),
                        instructions(options, record))]:
        with open(path, "w", encoding="utf-8", newline=newline) as f:
            f.write(data)


if __name__ == "__main__":
    main()
