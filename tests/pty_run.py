#!/usr/bin/env python3
"""Runs a program in a pseudo-terminal, as a user at a terminal would, and
writes what the terminal received, less its control sequences, to a file.
Answers "Press Enter to close this window." with Enter. Exits with the
program's status, or 124 when it has not ended after TIMEOUT seconds.

Usage: pty_run.py [--columns=N] TRANSCRIPT TIMEOUT PROGRAM [ARG...]

The terminal is N columns wide (1000 unless told, wide enough that no line
naming a deep build folder wraps).
"""
import fcntl
import os
import pty
import re
import select
import signal
import struct
import sys
import termios
import time

PROMPT = b"PressEntertoclosethiswindow."


def plain(raw):
    """The text a terminal shows, without what steers it: a cursor moved
    right stands for spaces (wine's console draws them so), other control
    sequences and carriage returns go."""
    text = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or b"1"), raw)
    text = re.sub(rb"\x1b\][^\x07\x1b]*(\x07|\x1b\\)", b"", text)
    text = re.sub(rb"\x1b\[[0-9;?]*[@-~]", b"", text)
    text = re.sub(rb"\x1b[@-_]", b"", text)
    return text.replace(b"\r", b"")


def drain(fd):
    """What is still on its way once the program has ended (programs it
    started may hold the terminal open: wine's server does)."""
    rest = b""
    while select.select([fd], [], [], 0.5)[0]:
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        rest += data
    return rest


def main():
    args = sys.argv[1:]
    columns = 1000
    if args and args[0].startswith("--columns="):
        columns = int(args.pop(0)[len("--columns="):])
    transcript, timeout, command = args[0], float(args[1]), args[2:]
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 50, columns, 0, 0))
        os.execvp(command[0], command)
    raw = b""
    prompted = None
    presses = 0
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                data = os.read(fd, 65536)
            except OSError:  # the program ended and closed the terminal
                break
            if not data:
                break
            raw += data
        # The prompt comes before the program reads; an Enter that arrives
        # first may reach it as another key (wine's console reads the
        # terminal raw only once a read is under way), so Enter is pressed
        # again until the program ends.
        now = time.monotonic()
        if PROMPT in re.sub(rb"\s", b"", plain(raw)):
            if prompted is None:
                prompted = now
            elif now - prompted >= 1.0 + 2.0 * presses:
                os.write(fd, b"\r")
                presses += 1
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            raw += drain(fd)
            break
    else:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        with open(transcript, "wb") as f:
            f.write(plain(raw))
        print("pty_run: %s has not ended after %g s" % (command[0], timeout), file=sys.stderr)
        return 124
    if not done:
        _, status = os.waitpid(pid, 0)
    with open(transcript, "wb") as f:
        f.write(plain(raw))
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())
