#!/usr/bin/env bash
# Puts every C++ file of the tree in the house style of .clang-format and
# .clang-tidy, the way the front end (console/, input/, picker/) is
# written: a file pattern is called a pattern, includes are rooted at the
# project ("scout/detect/analyser.h"), names follow readability-identifier-naming
# (renamed by clang-tidy, which knows every use), and clang-format lays
# the text out.  Running it again on its own output changes nothing.
#
#   scripts/restyle.sh [BUILD_DIR]
#
# BUILD_DIR (default build-restyle) is configured here with clang, the
# fuzzers and the benchmarks on, so that its compile database holds every
# C++ file of the tree.  Needs clang-tidy, clang-format,
# clang-apply-replacements and PyYAML (Debian: clang-tidy, clang-format,
# clang-tools, python3-yaml).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-restyle}
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

cxx_files() { git ls-files -- '*.cpp' '*.h'; }

echo "== a file pattern is a pattern; includes rooted at the project"
# Only code and comments change, never a string or character literal: the
# usage text and the screen's {filespec} stay as they are.  "spec" in the
# palette query means an X11 colour, so there it becomes "colour".
cxx_files | python3 -c '
import os, re, sys

PATTERN_WORDS = [
    (re.compile(r"\bfile specifications\b"), "file patterns"),
    (re.compile(r"\bfile specification\b"), "file pattern"),
    (re.compile(r"\bspecifications\b"), "patterns"),
    (re.compile(r"\bspecification\b"), "pattern"),
    (re.compile(r"\bSpecification(?=[A-Z])"), "Pattern"),
    (re.compile(r"\bspecs_in\b"), "patterns_in"),
    (re.compile(r"\bspecs\b"), "patterns"),
    (re.compile(r"\bspec\b"), "pattern"),
    (re.compile(r"(?<![{\w])filespec(?![}\w])"), "pattern"),
]
COLOUR_WORDS = [
    (re.compile(r"\bSPEC a colour\b"), "COLOUR the colour"),
    (re.compile(r"\bspec\b"), "colour"),
    (re.compile(r"\bSPEC\b"), "COLOUR"),
]

def pieces(text):
    """Splits C++ text into (is_literal, piece)."""
    out, i, n, start = [], 0, len(text), 0
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif c in "\"\x27":
            out.append((False, text[start:i]))
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append((True, text[i:j + 1]))
            i = start = j + 1
        else:
            i += 1
    out.append((False, text[start:]))
    return out

def rename(text, words):
    parts = []
    for literal, piece in pieces(text):
        if not literal:
            for rx, new in words:
                piece = rx.sub(new, piece)
        parts.append(piece)
    return "".join(parts)

INCLUDE = re.compile(r"^(\s*#\s*include\s+)\"([^\"/]+)\"", re.M)

def root_include(path):
    def fix(m):
        name = m.group(2)
        for folder in ("scout", os.path.dirname(path)):
            if folder and os.path.isfile(os.path.join(folder, name)):
                return "%s\"%s/%s\"" % (m.group(1), folder, name)
        sys.exit("%s: cannot root #include \"%s\"" % (path, name))
    return fix

for path in sys.stdin.read().split():
    with open(path, encoding="utf-8") as f:
        text = f.read()
    words = COLOUR_WORDS if path == "console/palette_query.cpp" else PATTERN_WORDS
    new = INCLUDE.sub(root_include(path), rename(text, words))
    if new != text:
        with open(path, "w", encoding="utf-8") as f:
            f.write(new)
'
# the checker's headers are found from the project root, as the others are
sed -i 's|^\(target_include_directories(scout_core[a-z_]* PUBLIC\) ${CMAKE_CURRENT_SOURCE_DIR})|\1 ${PROJECT_SOURCE_DIR})|' \
  scout/CMakeLists.txt

echo "== names, by clang-tidy over a compile database of every target"
CXX=clang++ cmake -S . -B "$build" -G Ninja -DPAKPICK_FUZZ=ON -DPAKPICK_BENCH=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
unlisted=$(comm -23 <(git ls-files -- '*.cpp' | sort) \
  <(python3 -c 'import json, os, sys
for e in json.load(open(sys.argv[1])):
    print(os.path.relpath(e["file"], os.getcwd()))' "$build/compile_commands.json" | sort -u))
if [ -n "$unlisted" ]; then
  echo "restyle: not in the compile database, so not renamed: $unlisted" >&2
  exit 1
fi
# clang-tidy 14 also puts the new name in place of a lambda's capture
# default ([&] becomes [newName]) when the lambda uses the renamed variable:
# only replacements of the old name itself are applied.  A function whose
# new name would be the name of a type in its scope (the check after the
# renames then fails to compile it) gets the name RENAMED gives it.
run-clang-tidy -p "$build" -j "$jobs" -quiet -checks='-*,readability-identifier-naming' \
  -export-fixes "$build/restyle-fixes.yaml" >"$build/restyle-tidy-1.log" 2>&1 || true
rm -rf "$build/restyle-fixes" && mkdir "$build/restyle-fixes"
python3 - "$build/restyle-fixes.yaml" "$build/restyle-fixes/names.yaml" "$build/restyle-names.json" <<'PY'
import json, re, sys, yaml
RENAMED = {
    "tsk_library": "LoadedTskLibrary",  # struct TskLibrary
}
try:
    fixes = yaml.safe_load(open(sys.argv[1])) or {}
except FileNotFoundError:
    fixes = {}
names = {}  # old name -> new name, None where one old name got several
if not fixes.get("Diagnostics"):
    json.dump(names, open(sys.argv[3], "w"))
    print("renames: none")
    sys.exit(0)
texts = {}
def text(path):
    if path not in texts:
        texts[path] = open(path, "rb").read()
    return texts[path]
kept = dropped = 0
for diag in fixes.get("Diagnostics") or []:
    message = diag["DiagnosticMessage"]
    kind, name = re.search(r"for (.*) '([^']+)'", message["Message"]).groups()
    old = name.encode()
    replacements = message.get("Replacements") or []
    new = replacements[0]["ReplacementText"] if replacements else name
    if name in RENAMED:
        new = RENAMED[name]
    if new != name:
        names[name] = new if names.get(name, new) == new else None
    good = []
    for r in replacements:
        r["ReplacementText"] = new
        at, n = r["Offset"], r["Length"]
        if text(r["FilePath"])[at:at + n] == old:
            good.append(r)
        else:
            dropped += 1
    kept += len(good)
    message["Replacements"] = good
yaml.safe_dump(fixes, open(sys.argv[2], "w"))
json.dump(names, open(sys.argv[3], "w"))
print("renames: %d replacements, %d left out (not the old name)" % (kept, dropped))
PY
clang-apply-replacements "$build/restyle-fixes"
# what is left must be nothing
if ! run-clang-tidy -p "$build" -j "$jobs" -quiet -checks='-*,readability-identifier-naming' \
    >"$build/restyle-tidy-2.log" 2>&1; then
  sed 's/\x1b\[[0-9;]*m//g' "$build/restyle-tidy-2.log" | grep -E "(error|warning):" | sort -u >&2
  echo "restyle: clang-tidy is not clean after the renames (see $build/restyle-tidy-2.log)" >&2
  exit 1
fi

# Comments that name a renamed identifier: a name of several words
# wherever it stands (not a file name), a one-word one only as a function
# (name(), not .name() or ->name(), which may be the standard library's)
# or as a member (Type::name).
cxx_files | python3 -c '
import json, re, sys
names = {old: new for old, new in json.load(open(sys.argv[1])).items() if new}
rules = []
for old, new in names.items():
    if "_" in old.strip("_"):
        rules.append((re.compile(r"(?<![/\w])%s\b(?!\.(?:h|cpp|sh)\b)" % re.escape(old)), new))
    else:
        rules.append((re.compile(r"(?<![.>\w])%s(?=\(\))" % re.escape(old)), new))
        rules.append((re.compile(r"\b([A-Z]\w*::)%s\b" % re.escape(old)), r"\g<1>" + new))
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/|\"(?:[^\"\\\n]|\\.)*\"|\x27(?:[^\x27\\\n]|\\.)*\x27", re.S)
def fix(m):
    piece = m.group(0)
    if piece[0] in "\"\x27":
        return piece
    for rx, new in rules:
        piece = rx.sub(new, piece)
    return piece
for path in sys.stdin.read().split():
    text = open(path, encoding="utf-8").read()
    new = COMMENT.sub(fix, text)
    if new != text:
        open(path, "w", encoding="utf-8").write(new)
' "$build/restyle-names.json"

echo "== layout, by clang-format"
cxx_files | xargs clang-format -i
cxx_files | xargs clang-format --dry-run -Werror
echo "== restyled"
