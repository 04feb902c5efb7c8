# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""The Linux release machines, read from cmake/linux-machines.txt, for the
release scripts and the release tests alike: each table of machines is
made from that one list (scripts/lib/lib.sh reads it for the shell
scripts, cmake/musl.cmake for the toolchain files).

    import linux_machines
    linux_machines.read()   # {machine: Machine}, in the list's order
"""

import collections
import os

LIST = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                    "cmake", "linux-machines.txt")

# One line of the list: the machine as the archives and the build folders
# name it; Debian's architecture; the GNU triple of its compiler (the prefix
# of its binutils, without the "-"); musl's triple; the ELF machine number;
# qemu-user's emulator (None for this machine's own); the CPUs it is tested
# on there ([] for qemu-user's default); and what it is for, as its archive's
# README says it first.
Machine = collections.namedtuple(
    "Machine", "name debian compiler musl elf emulator cpus description")

COLUMNS = len(Machine._fields)


class ListError(Exception):
    pass


def parse(text, path=LIST):
    """The machines of TEXT, a list in the form of cmake/linux-machines.txt:
    {machine: Machine}. The last column, what the machine is for, takes
    the rest of the line."""
    machines = collections.OrderedDict()
    for number, line in enumerate(text.splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        fields = line.split(None, COLUMNS - 1)
        if len(fields) != COLUMNS or not fields[4].isdigit():
            raise ListError("%s:%d: not a machine's line (%d columns: %s)"
                            % (path, number, COLUMNS, " ".join(Machine._fields)))
        if fields[0] in machines:
            raise ListError("%s:%d: the machine %s twice" % (path, number, fields[0]))
        name, debian, compiler, musl, elf, emulator, cpus, description = fields
        machines[name] = Machine(name, debian, compiler, musl, int(elf),
                                 None if emulator == "-" else emulator,
                                 [] if cpus == "-" else cpus.split(","), description)
    return machines


def read(path=LIST):
    with open(path, encoding="utf-8") as f:
        return parse(f.read(), path)
