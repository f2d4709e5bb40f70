"""pakscout --json read back by Python's json module.

    json_lines_test.py PAKSCOUT SAMPLES_DIR

Over every sample folder: one object a listed file, the fields the manual
documents and no others, the verdicts of the text listing, the totals last.
Names with control bytes and bytes that are not UTF-8 come back exactly.
--files-from with newline and NUL ends gives what naming the files gives.
Exits 77 (skipped) when the real samples are missing.
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

PAKSCOUT, SAMPLES = sys.argv[1], sys.argv[2]
FILE_FIELDS = {"schema", "type", "path", "size", "mtime", "kind", "verdict", "packer", "version",
               "notes", "evidence", "extender", "archive", "error", "text", "misnamed"}
OPTIONAL_FIELDS = {"member", "path_base64", "member_base64", "unpacked"}
TOTALS_FIELDS = {"schema", "type", "looked_at", "compressed", "compressed_by", "self_extracting",
                 "uncompressed", "not_executable", "damaged", "misnamed", "not_readable",
                 "listed"}
failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what)


def run(args, stdin=None):
    p = subprocess.run([PAKSCOUT] + args, input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, check=False)
    return p.returncode, p.stdout


def objects(out):
    """The lines as objects; each line must be one."""
    objs = []
    for n, line in enumerate(out.split(b"\n")[:-1], 1):
        try:
            objs.append(json.loads(line))
        except ValueError as e:
            fail("line %d is no JSON object (%s): %r" % (n, e, line[:80]))
    return objs


def raw(obj, key):
    """A name's bytes, from its base64 form where it has one."""
    if key + "_base64" in obj:
        return base64.b64decode(obj[key + "_base64"])
    return obj[key].encode("utf-8")


def check_shape(objs, where):
    if not objs or objs[-1].get("type") != "totals":
        fail(where + ": the totals do not come last")
        return [], {}
    rows, totals = objs[:-1], objs[-1]
    for o in rows:
        keys = set(o)
        if o.get("schema") != "pakscout/1" or o.get("type") not in ("file", "member"):
            fail(where + ": not a pakscout/1 file or member: %r" % o)
        if not FILE_FIELDS <= keys or not keys <= FILE_FIELDS | OPTIONAL_FIELDS:
            fail(where + ": fields %r" % sorted(keys ^ FILE_FIELDS))
        if not isinstance(o["notes"], list) or not isinstance(o["misnamed"], bool):
            fail(where + ": notes or misnamed of the wrong type: %r" % o)
        if o["size"] is not None and not isinstance(o["size"], int):
            fail(where + ": size is no integer: %r" % o)
    if not TOTALS_FIELDS <= set(totals):
        fail(where + ": totals lack %r" % sorted(TOTALS_FIELDS - set(totals)))
    if totals.get("listed") != len(rows):
        fail(where + ": totals say %s listed, %d objects" % (totals.get("listed"), len(rows)))
    return rows, totals


def sample_folders():
    for name in ("real-dos", "real-dos-2", "unpack-pairs"):
        path = os.path.join(SAMPLES, name)
        if os.path.isdir(path):
            yield path


def same_as_text(folder):
    """--json lists what /R lists, with the same verdicts."""
    _, out = run(["--json", "/A", "/L", "/N", folder])
    rows, _ = check_shape(objects(out), folder)
    _, text = run(["/R", "/A", "/L", "/N", folder])
    lines = [l.split(b"\t") for l in text.split(b"\n") if l]
    if len(lines) != len(rows):
        fail("%s: %d lines listed, %d objects" % (folder, len(lines), len(rows)))
        return
    for o, fields in zip(rows, lines):
        if raw(o, "path") != fields[0]:
            fail("%s: object for %r where the listing has %r" % (folder, o["path"], fields[0]))
        elif not fields[2].decode().startswith(o["text"]):
            fail("%s: %s says %r, the listing %r" % (folder, o["path"], o["text"], fields[2]))
        elif o["size"] != int(fields[1]):
            fail("%s: %s size %r, the listing %r" % (folder, o["path"], o["size"], fields[1]))
    print("ok   %s: %d objects, as the text listing" % (folder, len(rows)))


def names_survive(work):
    names = [b"PLAIN.COM", b"T\x1b]0;pwned\x07.COM", b"\xff\xfe.COM", b"caf\xc3\xa9.COM",
             b"bad\xed\xa0\x80.COM", b"line\nend.COM"]
    folder = os.path.join(work, "names").encode()
    os.mkdir(folder)
    for n in names:
        with open(os.path.join(folder, n), "wb") as f:
            f.write(b"\xb4\x4c\xcd\x21")
    _, out = run(["--json", folder.decode("utf-8", "surrogateescape")])
    rows, _ = check_shape(objects(out), "names")
    got = sorted(os.path.basename(raw(o, "path")) for o in rows)
    if got != sorted(names):
        fail("names: came back as %r" % got)
    for o in rows:
        try:
            raw(o, "path").decode("utf-8")
            valid = True
        except UnicodeDecodeError:
            valid = False
        if valid == ("path_base64" in o):
            fail("names: %r: base64 %s" % (o["path"], "given" if valid else "missing"))
    print("ok   names with control bytes and bad UTF-8 come back exactly")
    return folder


def files_from(folder):
    names = sorted(os.path.join(folder, n) for n in os.listdir(folder))
    _, named = run(["--json", "/A", "/N"] + [n.decode("utf-8", "surrogateescape") for n in names])
    want = objects(named)[:-1]
    for how, sep, extra in (("NUL", b"\0", ["--null"]), ("newline", b"\n", [])):
        if how == "newline":
            listed = [n for n in names if b"\n" not in n]
            _, named_nl = run(["--json", "/A", "/N"] +
                              [n.decode("utf-8", "surrogateescape") for n in listed])
            expect = objects(named_nl)[:-1]
        else:
            listed, expect = names, want
        _, out = run(["--json", "/A", "/N", "--files-from", "-"] + extra,
                     stdin=sep.join(listed) + sep)
        got = objects(out)[:-1]
        key = lambda o: (raw(o, "path"), o["text"])
        if sorted(map(key, got)) != sorted(map(key, expect)):
            fail("--files-from with %s ends: %d objects, %d named" % (how, len(got), len(expect)))
        else:
            print("ok   --files-from - with %s ends gives what naming the files gives" % how)
    status, _ = run(["--files-from", "/nonexistent/list"])
    if status != 2:
        fail("--files-from a missing file: status %d, not 2" % status)
    status, _ = run(["--files-from", "-"], stdin=b"x" * 5000 + b"\n")
    if status != 2:
        fail("--files-from a 5000-byte name: status %d, not 2" % status)


def members(work, folder):
    archive = os.path.join(work, "GAMES.ZIP")
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("SETUP/INSTALL.EXE", b"MZ" + b"\0" * 62)
        z.writestr("PLAY.COM", b"\xb4\x4c\xcd\x21")
    status, out = run(["--json", "/Z", "/A", archive])
    if status == 2:
        print("skip members: this pakscout reads no archives")
        return
    rows, totals = check_shape(objects(out), "members")
    got = sorted((o["type"], o["path"], o.get("member")) for o in rows)
    want = [("member", archive, "PLAY.COM"), ("member", archive, "SETUP/INSTALL.EXE")]
    if got != want:
        fail("members: %r" % got)
    elif "archives_opened" not in totals:
        fail("members: no archive totals with /Z")
    else:
        print("ok   members: the archive's path and the member's")


def main():
    folders = list(sample_folders())
    work = tempfile.mkdtemp()
    try:
        for folder in folders:
            same_as_text(folder)
        named = names_survive(work)
        files_from(named)
        members(work, named)
    finally:
        shutil.rmtree(work)
    if failures:
        print("%d failed" % len(failures))
        return 1
    if not folders:
        print("SKIP: the real samples are missing (%s); the rest passed" % SAMPLES)
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
