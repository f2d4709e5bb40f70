#!/usr/bin/env python3
"""Floods the front end with input on a pty and measures what it costs.

    bench/measure_flood.py [build/pakpick] [megabytes ...]   (default 1 4 20)

For each size it starts the program on a fresh 80x25 pty (TERM=xterm, so
the mouse is on), waits for the picture, writes that many megabytes of keys
and mouse reports as fast as the pty takes them (keys the event loop
ignores: letters, digits, F1, cursor keys; presses and releases outside
every click region; wheel steps), then sends Esc. It prints the peak
resident size during the flood and how long the program took to end after
the Esc. The lone-Esc wait (ESCDELAY, default 100 ms) is part of that time
and printed beside it.
"""
import fcntl
import os
import pty
import select
import struct
import sys
import termios
import threading
import time

PIECE = (b"abcdefghij0123456789" + b"\x1bOP" + b"\x1b[A\x1b[B" +
         b"\x1b[<0;5;24M\x1b[<0;5;24m" + b"\x1b[<64;40;12M" + b"klmnopqrstuvwxyz")
CHUNK = 64 * 1024


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def run(pakpick, megabytes, esc_delay_ms):
    pid, fd = pty.fork()
    if pid == 0:
        env = dict(os.environ, TERM="xterm", COMSPEC="/bin/true")
        env.pop("ESCDELAY", None)
        os.execve(pakpick, [pakpick], env)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

    seen = bytearray()
    ready = threading.Event()
    done = threading.Event()

    def drain():  # the program's output must never block it
        while not done.is_set():
            r, _, _ = select.select([fd], [], [], 0.05)
            if not r:
                continue
            try:
                data = os.read(fd, 65536)
            except OSError:
                return
            if not data:
                return
            if not ready.is_set():
                seen.extend(data)
                if b"ESC to Exit" in seen:
                    ready.set()

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    if not ready.wait(10):
        raise SystemExit("the program never showed its screen")
    time.sleep(0.3)
    rss_before = status_kb(pid, "VmRSS")

    flood = (PIECE * (megabytes * 1024 * 1024 // len(PIECE) + 1))[: megabytes * 1024 * 1024]
    peak_rss = 0
    sampling = True

    def sample():
        nonlocal peak_rss
        while sampling:
            peak_rss = max(peak_rss, status_kb(pid, "VmRSS"))
            time.sleep(0.01)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    start = time.monotonic()
    view = memoryview(flood)
    while view:
        n = os.write(fd, view[:CHUNK])
        view = view[n:]
    flood_end = time.monotonic()
    sampling = False
    sampler.join()
    hwm = status_kb(pid, "VmHWM")

    os.write(fd, b"\x1b")
    esc_at = time.monotonic()
    _, wstatus = os.waitpid(pid, 0)
    ended = time.monotonic()
    done.set()
    reader.join()
    os.close(fd)
    return {
        "mb": megabytes,
        "seconds": flood_end - start,
        "rss_before": rss_before,
        "peak_rss": max(peak_rss, hwm),
        "esc_ms": (ended - esc_at) * 1000,
        "status": os.waitstatus_to_exitcode(wstatus),
        "esc_delay": esc_delay_ms,
    }


def main():
    pakpick = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build/pakpick")
    sizes = [int(a) for a in sys.argv[2:]] or [1, 4, 20]
    for mb in sizes:
        r = run(pakpick, mb, 100)
        print(f"{r['mb']:3d} MB flood: taken in {r['seconds']:.2f} s "
              f"({r['mb'] / r['seconds']:.1f} MB/s); RSS {r['rss_before'] / 1024:.1f} MB before, "
              f"peak {r['peak_rss'] / 1024:.1f} MB; Esc to exit {r['esc_ms']:.0f} ms "
              f"(of which the lone-Esc wait {r['esc_delay']} ms); exit status {r['status']}")


if __name__ == "__main__":
    main()
