#!/usr/bin/python3
"""Runs pakscout over a collection on a Dask distributed cluster.

    python3 scripts/dask_scan.py [--scheduler ADDRESS | --local N] --out FILE.jsonl ROOT... [-- SWITCH...]

The files under each ROOT are listed here, split into shards, and each
shard is checked on a worker by `pakscout --json --files-from - --null`
(the collection must be on a file system every worker sees, under the same
paths).  The objects of every shard go into FILE.jsonl in shard order,
then one totals object that adds up the shards' totals.  A shard whose
worker dies is run again by Dask (--retries).  FILE.jsonl is written under
a temporary name and renamed into place only once complete, so an
interrupted run never leaves a file that looks finished.

Without --scheduler a local cluster of --local N worker processes (default
the processors) is started and stopped.  Switches after `--` go to every
pakscout run (for example `-- /Z /A`).
"""

import argparse
import json
import os
import subprocess
import sys

SCHEMA = "pakscout/1"


def list_names(roots):
    """Every file and link under the roots, as bytes, in a stable order."""
    names = []
    for root in roots:
        root = os.fsencode(root)
        if not os.path.isdir(root):
            names.append(root)
            continue
        for folder, dirs, files in os.walk(root, followlinks=False):
            dirs.sort()
            names.extend(os.path.join(folder, f) for f in sorted(files))
    return names


def shards_of(names, size):
    return [names[i:i + size] for i in range(0, len(names), size)]


def run_shard(names, pakscout, switches):
    """Runs the checker over one shard; its lines, the totals object last."""
    out = subprocess.run([pakscout, "--json", "--files-from", "-", "--null", *switches],
                         input=b"\0".join(names) + b"\0", stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, check=False)
    # 0 listed, 1 nothing matched, 4 something not readable: all are results
    if out.returncode not in (0, 1, 4):
        raise RuntimeError("pakscout ended with status %d: %s" %
                           (out.returncode, out.stderr.decode(errors="replace").strip()))
    lines = out.stdout.decode("utf-8").splitlines()
    if not lines or json.loads(lines[-1]).get("type") != "totals":
        raise RuntimeError("pakscout gave no totals")
    return lines


def add_totals(into, totals):
    for key, value in totals.items():
        if isinstance(value, bool) or key in ("schema", "type"):
            continue
        if isinstance(value, int):
            into[key] = into.get(key, 0) + value
        elif isinstance(value, dict):
            add_totals(into.setdefault(key, {}), value)


def parse_args(argv):
    passed = []
    if "--" in argv:
        cut = argv.index("--")
        argv, passed = argv[:cut], argv[cut + 1:]
    p = argparse.ArgumentParser(prog="dask_scan.py",
                                description="Runs pakscout over a collection on a Dask cluster.")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running scheduler, such as tcp://10.0.0.5:8786")
    where.add_argument("--local", metavar="N", type=int,
                       help="start a local cluster of N worker processes (default: the processors)")
    p.add_argument("--out", required=True, metavar="FILE.jsonl", help="the merged JSON Lines file")
    p.add_argument("--shard", type=int, default=500, metavar="NAMES",
                   help="names in one shard (default 500)")
    p.add_argument("--retries", type=int, default=3,
                   help="times a shard is run again when its worker dies (default 3)")
    p.add_argument("--pakscout", default="pakscout", help="the checker to run (default: on PATH)")
    p.add_argument("--timeout", type=float, default=10.0, metavar="SECONDS",
                   help="how long to wait for the scheduler (default 10)")
    p.add_argument("roots", nargs="+", metavar="ROOT")
    args = p.parse_args(argv)
    if args.local is not None and args.local < 1:
        p.error("--local needs at least one worker")
    if args.shard < 1:
        p.error("--shard needs at least one name")
    args.switches = passed
    return args


def connect(args):
    from distributed import Client, LocalCluster
    if args.scheduler:
        try:
            return Client(args.scheduler, timeout=args.timeout), None
        except (OSError, TimeoutError) as e:
            sys.exit("dask_scan.py: no scheduler at %s: %s" % (args.scheduler, e))
    cluster = LocalCluster(n_workers=args.local or os.cpu_count(), threads_per_worker=1,
                           processes=True, dashboard_address=None)
    return Client(cluster), cluster


def main(argv):
    args = parse_args(argv)
    missing = [r for r in args.roots if not os.path.lexists(r)]
    if missing:
        sys.exit("dask_scan.py: no such file or folder: %s" % ", ".join(missing))
    names = list_names(args.roots)
    client, cluster = connect(args)
    from distributed import progress
    try:
        pids = sorted(client.run(os.getpid).values())
        print("dask_scan.py: %d names in %d shards on %d workers (pids %s)" %
              (len(names), len(shards_of(names, args.shard)), len(pids),
               " ".join(map(str, pids))), file=sys.stderr, flush=True)
        futures = [client.submit(run_shard, shard, args.pakscout, args.switches,
                                 retries=args.retries, pure=False)
                   for shard in shards_of(names, args.shard)]
        if sys.stderr.isatty():
            progress(futures)
        totals = {"schema": SCHEMA, "type": "totals"}
        temporary = args.out + ".part"
        try:
            merge(futures, temporary, totals, args.out)
        except BaseException:
            if os.path.exists(temporary):
                os.remove(temporary)  # what was merged so far must not pass for the whole
            raise
        os.replace(temporary, args.out)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print("dask_scan.py: %d objects and the totals in %s" % (totals.get("listed", 0), args.out),
          file=sys.stderr)
    return 0


def merge(futures, temporary, totals, final):
    """The shards' objects in shard order, then the totals added up."""
    with open(temporary, "w", encoding="utf-8") as out:
        for number, future in enumerate(futures, 1):
            try:
                lines = future.result()
            except Exception as e:  # the shard's own error, as its worker raised it
                sys.exit("dask_scan.py: shard %d of %d failed: %s: %s; %s not written" %
                         (number, len(futures), type(e).__name__, e, final))
            for line in lines[:-1]:
                out.write(line + "\n")
            add_totals(totals, json.loads(lines[-1]))
        out.write(json.dumps(totals, sort_keys=True) + "\n")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
