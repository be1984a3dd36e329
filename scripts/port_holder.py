#!/usr/bin/env python3
"""Tells what listens on a TCP port of this machine.

Usage: port_holder.py PORT

Prints one line per process that holds a listening socket on PORT (its pid
and command line) and exits 0; exits 1 when nothing listens there. A socket
whose process cannot be seen (another user's, without root) is named as such.
"""
import os
import sys


def listening_inodes(port):
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    local, state, inode = fields[1], fields[3], fields[9]
                    if state == "0A" and int(local.rsplit(":", 1)[1], 16) == port:
                        inodes.add(inode)
        except OSError:
            pass
    return inodes


def holders(inodes):
    wanted = {"socket:[%s]" % inode for inode in inodes}
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            fds = os.listdir("/proc/%s/fd" % pid)
            if not any(os.readlink("/proc/%s/fd/%s" % (pid, fd)) in wanted for fd in fds):
                continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            found[int(pid)] = command
        except OSError:
            continue
    return found


def main():
    port = int(sys.argv[1])
    inodes = listening_inodes(port)
    if not inodes:
        return 1
    found = holders(inodes)
    for pid in sorted(found):
        print("pid %d: %s" % (pid, found[pid]))
    if not found:
        print("a process this user cannot see (another user's)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
