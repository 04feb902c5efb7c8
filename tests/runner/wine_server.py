#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

"""Starts and ends the Wine servers that the Windows tests run under; ctest
runs it as the fixture of those tests (tests/CMakeLists.txt), with their
environment:

    wine_server.py start WINE_DIR
    wine_server.py stop WINE_DIR

WINE_DIR holds wine64 and wineserver. The prefix is WINEPREFIX. As root,
QRBMP_NOBODY_WINEPREFIX is made a prefix of the user nobody's, in a folder
of its own (its parent) made here, for the test that needs a user whom a
read-only folder stops as it stops a user before Program Files; where this
process may not start programs as nobody, it is left out and that test says
why it skips. `stop` ends both servers and removes nobody's folder.

With QRBMP_WINE_SERVERS_KEPT=1, for a caller that runs the tests under
the same servers again and again (scripts/lib/mutants.py, a row of planted
faults after another) and ends them itself: the servers stay up until
`stop`, however long no program runs, and `stop` leaves nobody's folder
for the next `start`, which takes it up rather than making the prefix
afresh (seconds of Wine's own work)."""

import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile

# A server lingers this many seconds after its last program ends, so that it
# stays up between tests and, left behind by a killed run, ends by itself;
# kept (keeping()), it stays until it is ended.
SERVER_LINGER = 60


def as_nobody(prefix):
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env",
            "WINEPREFIX=" + prefix, "HOME=" + os.path.dirname(prefix)]


def stop_server(wineserver, run_as):
    """Ends the prefix's server and all its programs, by force if they do
    not end in time; False if one is still running."""
    def server(*options, timeout=None):
        try:
            return subprocess.run(run_as + [wineserver] + list(options), timeout=timeout,
                                  stderr=subprocess.DEVNULL).returncode
        except subprocess.TimeoutExpired:
            return None

    if server("-k") != 0:  # none running
        return True
    if server("-w", timeout=30) == 0:
        return True
    if server("-k9") != 0:
        return True
    return server("-w", timeout=10) == 0


def start_server(wine_dir, prefix, run_as):
    """A new server for `prefix`, with the prefix's background programs
    started before the first test: otherwise they start with the first
    test's run and hold its output pipes open. A server already running
    there (status 2) was left by a killed run or started by hand; it may
    have settings of its own, so it is replaced."""
    wineserver = os.path.join(wine_dir, "wineserver")
    # What stays running (the server, the background programs) must hold
    # none of ctest's pipes, which ctest reads to their end: their output
    # goes to a file.
    with tempfile.TemporaryFile() as log:
        def run(command):
            return subprocess.run(run_as + command, stdin=subprocess.DEVNULL, stdout=log,
                                  stderr=subprocess.STDOUT).returncode

        def output():
            log.seek(0)
            return log.read().decode(errors="replace")

        status = run([wineserver, "-p" if keeping() else "-p%d" % SERVER_LINGER])
        if status == 2:
            print("A Wine server is running for %s already; replacing it" % prefix)
            status = 1
            if stop_server(wineserver, run_as):
                status = run([wineserver, "-p" if keeping() else "-p%d" % SERVER_LINGER])
        if status != 0:
            sys.exit("Cannot start a Wine server for %s (status %d); end the one running there "
                     "(WINEPREFIX=%s %s -k) and run this again\n%s"
                     % (prefix, status, prefix, wineserver, output()))
        status = run([os.path.join(wine_dir, "wine64"), "wineboot", "--init"])
        if status != 0:
            sys.exit("wineboot --init failed for %s (status %d):\n%s" % (prefix, status, output()))


def nobody_refusal():
    """Why this process may not start programs as nobody, or None."""
    if os.geteuid() != 0:
        return "it is not root"
    try:
        probe = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup",
                                "--clear-groups", "true"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    except OSError as error:
        return str(error)
    return None if probe.returncode == 0 else probe.stdout.decode(errors="replace").strip()


def start(wine_dir):
    prefix = os.environ["WINEPREFIX"]
    os.makedirs(prefix, exist_ok=True)
    start_server(wine_dir, prefix, [])
    nobody_prefix = os.environ.get("QRBMP_NOBODY_WINEPREFIX")
    if not nobody_prefix:
        return
    kept = stop_nobody(wine_dir, nobody_prefix, keep=True) and kept_prefix(nobody_prefix)
    if not kept:
        shutil.rmtree(os.path.dirname(nobody_prefix), ignore_errors=True)
    refusal = nobody_refusal()
    if refusal:
        print("No Wine prefix for nobody: this process may not start programs as nobody (%s)"
              % refusal)
        return
    if not kept:
        home = os.path.dirname(nobody_prefix)
        os.makedirs(nobody_prefix)
        for folder in (home, nobody_prefix):
            shutil.chown(folder, "nobody", "nogroup")
    start_server(wine_dir, nobody_prefix, as_nobody(nobody_prefix))


def keeping():
    return os.environ.get("QRBMP_WINE_SERVERS_KEPT") == "1"


def kept_prefix(nobody_prefix):
    """Whether nobody's folder was kept by the last `stop` and may be taken
    up: that is asked for, and the folder and the prefix in it are nobody's,
    writable by nobody else, as `start` makes them."""
    if not keeping():
        return False
    nobody = pwd.getpwnam("nobody").pw_uid
    for folder in (os.path.dirname(nobody_prefix), nobody_prefix):
        try:
            status = os.lstat(folder)
        except OSError:
            return False
        if not stat.S_ISDIR(status.st_mode) or status.st_uid != nobody or status.st_mode & 0o022:
            return False
    return True


def stop_nobody(wine_dir, nobody_prefix, keep=False):
    """Ends nobody's server, if there is one, and removes nobody's folder
    unless `keep` and keeping(); False if the server did not end."""
    ended = True
    if os.path.isdir(nobody_prefix) and nobody_refusal() is None:
        ended = stop_server(os.path.join(wine_dir, "wineserver"), as_nobody(nobody_prefix))
        if not ended:
            print("The Wine server for %s did not end" % nobody_prefix, file=sys.stderr)
    if not (keep and keeping()):
        shutil.rmtree(os.path.dirname(nobody_prefix), ignore_errors=True)
    return ended


def stop(wine_dir):
    ended = stop_server(os.path.join(wine_dir, "wineserver"), [])
    if not ended:
        print("The Wine server for %s did not end" % os.environ["WINEPREFIX"], file=sys.stderr)
    nobody_prefix = os.environ.get("QRBMP_NOBODY_WINEPREFIX")
    if nobody_prefix and not stop_nobody(wine_dir, nobody_prefix, keep=True):
        ended = False
    return 0 if ended else 1


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit("usage: wine_server.py start|stop WINE_DIR")
    if sys.argv[1] == "start":
        start(sys.argv[2])
        return 0
    return stop(sys.argv[2])


if __name__ == "__main__":
    sys.exit(main())
