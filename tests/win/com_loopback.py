#!/usr/bin/env python3
"""Runs a command with a COM port in the Wine prefix whose far end sends back
every byte it receives: a raw pseudo-terminal that the prefix knows as
COM<N>. The command finds the port's name in QUELBRIX_TEST_COM. A piece
that holds a byte of 0x80 or above comes back 300 ms late, so that a read
can be seen to end when a byte arrives in the middle of its wait.

Usage: com_loopback.py --com N -- COMMAND [ARGUMENT...]
WINEPREFIX must name an initialised prefix.

Exit status: the command's; 2 on bad arguments or when the port could not
be made."""

import argparse
import os
import select
import subprocess
import sys
import threading
import tty
from pathlib import Path


def echo(master, stop):
    while not stop.is_set():
        ready, _, _ = select.select([master], [], [], 0.05)
        if not ready:
            continue
        try:
            data = os.read(master, 4096)
        except OSError:
            return
        if any(b >= 0x80 for b in data):
            threading.Timer(0.3, os.write, args=(master, data)).start()
        else:
            os.write(master, data)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--com", type=int, required=True, help="the port's number")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    try:
        link = Path(os.environ["WINEPREFIX"]) / "dosdevices" / f"com{args.com}"
        master, slave = os.openpty()
        # The slave stays open here, raw: no echo and no line editing by the
        # tty itself, whatever the program under test does with its settings.
        tty.setraw(slave)
        if link.is_symlink() or link.exists():
            link.unlink()  # a leftover of an earlier run
        link.symlink_to(os.ttyname(slave))
    except (KeyError, OSError) as e:
        print(f"com_loopback.py: no port: {e}", file=sys.stderr)
        return 2
    stop = threading.Event()
    thread = threading.Thread(target=echo, args=(master, stop), daemon=True)
    thread.start()
    try:
        env = dict(os.environ, QUELBRIX_TEST_COM=f"COM{args.com}")
        return subprocess.run(command, env=env).returncode
    finally:
        stop.set()
        thread.join(1)
        link.unlink(missing_ok=True)
        os.close(slave)
        os.close(master)


if __name__ == "__main__":
    sys.exit(main())
