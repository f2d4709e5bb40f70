#!/usr/bin/env python3
"""Turns an strace of the checker into the plan scout_replay_loop replays.

    strace -f -qq -e trace=%file,%desc -o TRACE pakscout /A /L /T ROOT
    replay_plan.py TRACE ROOT > PLAN

Everything from the first call that names ROOT on is kept; what came before
(the dynamic loader, the libraries) is the program starting, not its reads.
Each file opened without O_DIRECTORY becomes a task: its openat and every
call on its descriptor up to the close. The rest (the walk: directories
opened, listed, stat'ed and closed, and the writes to standard output) stays
one stream in the order the trace shows. Descriptors become handles so that
the replay can open relative to the same directories.

Plan lines (a NAME is its byte count, a tab, then the bytes):
  O H BASE FLAGS NAME     openat -> handle H      BASE: cwd | hN | fN (a raw fd)
  S BASE FLAGS NAME       newfstatat
  D H SRC                 fcntl(SRC, F_DUPFD_CLOEXEC) -> handle H
  F SRC CMD ARG           any other fcntl
  G SRC SIZE              getdents64 with that buffer size
  R SRC SIZE / P SRC SIZE OFF / L SRC OFF WHENCE / W SRC SIZE    read, pread64, lseek, write
  K SIZE NAME             readlink
  C SRC                   close
  T BASE FLAGS NAME       a task; its calls follow, on its own descriptor:
    s | r SIZE | p SIZE OFF | l OFF WHENCE | f CMD ARG,  then  e
A summary goes to standard error, with the calls left out, if any.
"""
import os
import re
import sys
from collections import Counter

LINE = re.compile(r"^(\d+)\s+(.*)$")
RESUMED = re.compile(r"^<\.\.\. (\w+) resumed>(.*)$")

OPEN_FLAGS = {name: getattr(os, name) for name in dir(os) if name.startswith("O_")}
OPEN_FLAGS["O_LARGEFILE"] = 0o100000
AT_FLAGS = {"AT_EMPTY_PATH": 0x1000, "AT_SYMLINK_NOFOLLOW": 0x100, "AT_NO_AUTOMOUNT": 0x800,
            "AT_STATX_SYNC_AS_STAT": 0}
FCNTL = {"F_DUPFD": 0, "F_GETFD": 1, "F_SETFD": 2, "F_GETFL": 3, "F_SETFL": 4,
         "F_DUPFD_CLOEXEC": 1030}
WHENCE = {"SEEK_SET": 0, "SEEK_CUR": 1, "SEEK_END": 2}


def split_call(text):
    """name, [top-level argument texts], return text of 'name(args) = ret'."""
    open_at = text.index("(")
    name = text[:open_at]
    args, depth, cur, i, quoted = [], 0, [], open_at + 1, False
    while i < len(text):
        c = text[i]
        if quoted:
            cur.append(c)
            if c == "\\":
                cur.append(text[i + 1])
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
            cur.append(c)
        elif text.startswith("/*", i):
            i = text.index("*/", i) + 1
        elif c in "([{":
            depth += 1
            cur.append(c)
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
            cur.append(c)
        elif c == "," and depth == 0:
            args.append("".join(cur).strip())
            cur = []
        else:
            cur.append(c)
        i += 1
    if "".join(cur).strip():
        args.append("".join(cur).strip())
    ret = text[i + 1:].strip()
    ret = ret[1:].strip() if ret.startswith("=") else ""
    return name, args, ret


def unquote(arg):
    """The bytes of a strace string argument."""
    body = arg[1:arg.rindex('"')]
    out, i = bytearray(), 0
    simple = {"n": 10, "t": 9, "r": 13, "v": 11, "f": 12, "\\": 92, '"': 34}
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode()
            i += 1
        elif body[i + 1] in simple:
            out.append(simple[body[i + 1]])
            i += 2
        elif body[i + 1] == "x":
            out.append(int(body[i + 2:i + 4], 16))
            i += 4
        else:
            digits = re.match(r"[0-7]{1,3}", body[i + 1:]).group(0)
            out.append(int(digits, 8))
            i += 1 + len(digits)
    return bytes(out)


def flags(arg, table):
    value = 0
    for part in arg.split("|"):
        part = part.strip()
        value |= int(part, 0) if part[0].isdigit() else table[part]
    return value


def name_field(raw):
    return b"%d\t" % len(raw) + raw


class Planner:
    def __init__(self, root):
        self.root = root.encode()
        self.started = False
        self.handles = {}  # live fd -> handle of the walk
        self.tasks = {}  # live fd -> index into out of its task
        self.next_handle = 0
        self.out = []  # plan lines (bytes); a task is a list of lines
        self.kept = Counter()
        self.left_out = Counter()

    def base(self, arg):
        if arg == "AT_FDCWD":
            return b"cwd"
        fd = int(arg)
        if fd in self.handles:
            return b"h%d" % self.handles[fd]
        return b"f%d" % fd

    def new_handle(self, fd):
        h = self.next_handle
        self.next_handle += 1
        self.handles[fd] = h
        return h

    def call(self, name, args, ret):
        if not self.started:
            if not any(a.startswith('"') and unquote(a) == self.root for a in args):
                return
            self.started = True
        ok = ret and not ret.startswith("-1")
        fd = int(args[0]) if args and re.fullmatch(r"-?\d+", args[0]) else None
        if fd is not None and fd in self.tasks:
            return self.task_call(name, args, fd)
        self.kept[name] += 1
        if name == "openat":
            f = flags(args[2], OPEN_FLAGS)
            path = name_field(unquote(args[1]))
            if f & os.O_DIRECTORY or not ok:
                h = self.new_handle(int(ret)) if ok else -1
                self.out.append(b"O %d %s %d %s" % (h, self.base(args[0]), f, path))
            else:
                self.tasks[int(ret)] = len(self.out)
                self.out.append([b"T %s %d %s" % (self.base(args[0]), f, path)])
        elif name == "newfstatat":
            self.out.append(b"S %s %d %s" % (self.base(args[0]), flags(args[3], AT_FLAGS),
                                             name_field(unquote(args[1]))))
        elif name == "fcntl":
            cmd = FCNTL[args[1]]
            if cmd == FCNTL["F_DUPFD_CLOEXEC"] and ok:
                src = self.base(args[0])
                self.out.append(b"D %d %s" % (self.new_handle(int(ret)), src))
            else:
                arg = args[2] if len(args) > 2 else "0"
                value = 1 if arg == "FD_CLOEXEC" else flags(arg, OPEN_FLAGS)
                self.out.append(b"F %s %d %d" % (self.base(args[0]), cmd, value))
        elif name == "getdents64":
            self.out.append(b"G %s %d" % (self.base(args[0]), int(args[2])))
        elif name == "read":
            self.out.append(b"R %s %d" % (self.base(args[0]), int(args[2])))
        elif name == "pread64":
            self.out.append(b"P %s %d %d" % (self.base(args[0]), int(args[2]), int(args[3])))
        elif name == "lseek":
            self.out.append(b"L %s %d %d" % (self.base(args[0]), int(args[1]), WHENCE[args[2]]))
        elif name == "write":
            self.out.append(b"W %s %d" % (self.base(args[0]), int(args[2])))
        elif name == "readlink":
            self.out.append(b"K %d %s" % (int(args[2]), name_field(unquote(args[0]))))
        elif name == "close":
            self.out.append(b"C %s" % self.base(args[0]))
            self.handles.pop(fd, None)
        elif name == "mmap" and args[4] == "-1":
            self.kept[name] -= 1  # memory, not a file
        else:
            self.kept[name] -= 1
            self.left_out[name] += 1

    def task_call(self, name, args, fd):
        task = self.out[self.tasks[fd]]
        self.kept[name] += 1
        if name == "newfstatat" and unquote(args[1]) == b"":
            task.append(b"s")
        elif name == "pread64":
            task.append(b"p %d %d" % (int(args[2]), int(args[3])))
        elif name == "read":
            task.append(b"r %d" % int(args[2]))
        elif name == "lseek":
            task.append(b"l %d %d" % (int(args[1]), WHENCE[args[2]]))
        elif name == "fcntl":
            arg = args[2] if len(args) > 2 else "0"
            task.append(b"f %d %d" % (FCNTL[args[1]], 1 if arg == "FD_CLOEXEC" else int(arg, 0)))
        elif name == "close":
            task.append(b"e")
            del self.tasks[fd]
        else:
            self.kept[name] -= 1
            self.left_out["task " + name] += 1

    def write(self, stream):
        for item in self.out:
            if isinstance(item, list):
                if item[-1] != b"e":
                    item.append(b"e")  # never closed: the program ended
                stream.write(b"\n".join(item) + b"\n")
            else:
                stream.write(item + b"\n")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: replay_plan.py TRACE ROOT > PLAN")
    planner = Planner(os.path.abspath(sys.argv[2]))
    pending = {}  # pid -> the first half of an unfinished call
    with open(sys.argv[1], encoding="utf-8", errors="surrogateescape") as trace:
        for line in trace:
            m = LINE.match(line.rstrip("\n"))
            if not m or m.group(2).startswith(("+++", "---")):
                continue
            pid, text = m.groups()
            if text.endswith("<unfinished ...>"):
                text = text[:-len("<unfinished ...>")].rstrip()
                pending[pid] = text
                name = text[:text.index("(")]
                if name == "close":  # the descriptor is free from the start of close
                    planner.call(*split_call(text + ") = 0"))
                    pending[pid] = None
                continue
            r = RESUMED.match(text)
            if r:
                first = pending.pop(pid)
                if first is None:
                    continue
                text = first + r.group(2) if first.endswith((",", "(")) else first + " " + r.group(2)
            planner.call(*split_call(text))
    if not planner.started:
        sys.exit("replay_plan.py: %s is not in the trace" % sys.argv[2])
    planner.write(sys.stdout.buffer)
    tasks = sum(isinstance(item, list) for item in planner.out)
    kept = ", ".join("%s %d" % kv for kv in sorted(planner.kept.items()) if kv[1])
    print("plan: %d tasks; calls %s" % (tasks, kept), file=sys.stderr)
    if planner.left_out:
        print("left out: %s" % dict(planner.left_out), file=sys.stderr)


if __name__ == "__main__":
    main()
