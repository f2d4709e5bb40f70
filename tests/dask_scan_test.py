"""scripts/dask_scan.py on a local cluster against one pakscout run.

    dask_scan_test.py PAKSCOUT

Over a generated tree of 100,000 files, on 4 local workers: the merged file
holds the same objects as one `pakscout --json` over the tree, and totals
that add up; the same when a worker process is killed during the run.  Bad
input gets a clear error.  Exits 77 (skipped) where Dask is not installed.
"""

import json
import os
import signal
import subprocess
import sys
import tempfile

PAKSCOUT = sys.argv[1]
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "dask_scan.py")
FILES = 100000
failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, flush=True)


# a plain COM program, an EXE that names LZEXE by its mark, and a text
CONTENTS = (b"\xb4\x4c\xcd\x21", b"MZ" + b"\0" * 26 + b"LZ91" + b"\0" * 34, b"not a program\n")
NAMES = ("P%d.COM", "L%d.EXE", "T%d.TXT")


def make_tree(root):
    for folder in range(FILES // 1000):
        path = os.path.join(root, "d%03d" % folder)
        os.makedirs(path)
        for i in range(1000):
            kind = i % 3
            with open(os.path.join(path, NAMES[kind] % i), "wb") as f:
                f.write(CONTENTS[kind])


def load(path):
    with open(path, "rb") as f:
        objs = [json.loads(line) for line in f]
    return objs[:-1], objs[-1]


def key(o):
    return (o["path"], o.get("path_base64"), o["text"], o["size"])


def scan(args, kill_worker=False):
    """Runs the program; with kill_worker, kills one worker once a shard is done."""
    p = subprocess.Popen([sys.executable, SCRIPT, "--pakscout", PAKSCOUT] + args,
                         stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
    pids = []
    said = ""
    for line in p.stderr:
        text = line.decode(errors="replace")
        said += text
        if "(pids " in text:
            pids = [int(x) for x in text.split("(pids ")[1].rstrip(")\n").split()]
            break
    if kill_worker and pids:
        out = args[args.index("--out") + 1] + ".part"
        # the merge has begun: shards are running on every worker
        while p.poll() is None and not (os.path.exists(out) and os.path.getsize(out) > 0):
            os.sched_yield()
        os.kill(pids[0], signal.SIGKILL)
        print("killed worker %d during the run" % pids[0], flush=True)
    said += p.stderr.read().decode(errors="replace")
    return p.wait(), said


def main():
    try:
        subprocess.run([sys.executable, "-c", "import distributed"], check=True,
                       stderr=subprocess.DEVNULL)
    except subprocess.CalledProcessError:
        print("SKIP: Dask's distributed is not installed for %s (python3-distributed)" %
              sys.executable)
        return 77
    work = tempfile.mkdtemp()
    tree = os.path.join(work, "tree")
    make_tree(tree)

    one = subprocess.run([PAKSCOUT, "--json", "/A", "/L", tree], stdout=subprocess.PIPE,
                         check=False)
    lines = one.stdout.splitlines()
    want = sorted(key(json.loads(l)) for l in lines[:-1])
    want_totals = json.loads(lines[-1])
    if len(want) != FILES:
        fail("one pakscout run listed %d of %d files" % (len(want), FILES))

    for name, kill in (("merged", False), ("killed", True)):
        out = os.path.join(work, name + ".jsonl")
        status, said = scan(["--local", "4", "--shard", "250", "--out", out, tree, "--", "/A"],
                            kill_worker=kill)
        if status != 0:
            fail("%s: status %d: %s" % (name, status, said[-500:]))
            continue
        rows, totals = load(out)
        got = sorted(map(key, rows))
        if got != want:
            fail("%s: %d objects, %d from one run, %d differ" %
                 (name, len(got), len(want), len(set(got) ^ set(want))))
        for field in ("looked_at", "compressed", "uncompressed", "listed", "compressed_by"):
            if totals.get(field) != want_totals.get(field):
                fail("%s: totals %s %r, one run %r" %
                     (name, field, totals.get(field), want_totals.get(field)))
        if os.path.exists(out + ".part"):
            fail("%s: the temporary file was left" % name)
        if not failures:
            print("ok   %s: the same %d objects and totals as one pakscout run" % (name, len(got)))

    status, said = scan(["--scheduler", "tcp://127.0.0.1:9", "--timeout", "2",
                         "--out", os.path.join(work, "x.jsonl"), tree])
    if status == 0 or "no scheduler at tcp://127.0.0.1:9" not in said:
        fail("an unknown scheduler: status %d: %s" % (status, said[-300:]))
    status, said = scan(["--local", "1", "--out", os.path.join(work, "y.jsonl"),
                         os.path.join(work, "nothing-here")])
    if status == 0 or "no such file or folder" not in said:
        fail("a missing root: status %d: %s" % (status, said[-300:]))
    subprocess.run(["rm", "-rf", work], check=False)
    if failures:
        print("%d failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
