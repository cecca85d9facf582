#!/usr/bin/env python3
"""Command paths from command tables in markdown, in the form the command
listing (DIAG:LIST:CMD) writes them.

A command table is a markdown table whose first header cell is "Path"; its
first column holds one or more paths (separated by ", "). A table whose first
header cell is "End" lists keyword endings; they extend every path of the
next command table whose third cell (Value) is the word given by --ends-value.

Normalisation, as the listing writes paths:
  - optional keywords become plain keywords: [:KEY] -> :KEY, [KEY[n]:] -> KEY:
  - numeric suffixes go: KEY[n] -> KEY
  - alternatives expand: KEY\\|OTHER -> two paths
  - a path that continues in another path is a branch and is not listed
  - a keyword written once plain and once suffixed at one level (FD and
    FD[n]) is one node of the listing: the spelling met first keeps its
    paths, the other's are not listed
  - lower-case service words ("alcdac=") stay as written

  md_command_paths.py [--prefix 'HEADING_REGEX=PREFIX']... [--ends-value WORD] FILE...

--prefix puts PREFIX: in front of every path of the tables below a "# "
heading matching HEADING_REGEX, unless the path starts with it already.
The sorted paths go to standard output, one a line. The golden listing of
the daemon tests is made by

  md_command_paths.py --prefix '^# .*: SOURce =SOURce' --ends-value status_registers TABLES.md \
      > tests/daemon/golden/scpi_commands.txt
"""
import argparse
import re
import sys


def cells(line):
    # Split on unescaped "|"; "\|" stays inside the cell as an alternative.
    parts = re.split(r"(?<!\\)\|", line.strip())
    return [p.strip() for p in parts[1:-1]]


def expand(path):
    """All spellings of one path with alternatives, brackets and suffixes resolved."""
    path = path.strip().strip("`").rstrip("?")
    path = re.sub(r"\[n\]", "", path)
    path = path.replace("[", "").replace("]", "")
    out = [""]
    for i, kw in enumerate(path.split(":")):
        if kw == "" and i == 0:
            continue
        alternatives = kw.split("\\|")
        out = [(o + ":" if o else "") + a for o in out for a in alternatives if a]
    return out


def spellings(path):
    """(listed prefix, keyword written with [n]) for each level of a path."""
    path = path.strip().strip("`").rstrip("?")
    path = path.replace("[n]", "#").replace("[", "").replace("]", "")
    out, listed = [], []
    for kw in path.split(":"):
        if not kw:
            continue
        listed.append(kw.replace("#", ""))
        out.append((":".join(listed), kw.endswith("#")))
    return out


def branches_removed(paths):
    prefixes = set()
    for p in paths:
        parts = p.split(":")
        for i in range(1, len(parts)):
            prefixes.add(":".join(parts[:i]))
    return sorted(p for p in paths if p not in prefixes)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--prefix", action="append", default=[])
    ap.add_argument("--ends-value", default=None)
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    prefixes = []
    for item in args.prefix:
        regex, _, prefix = item.rpartition("=")
        prefixes.append((re.compile(regex), prefix))

    paths = set()
    first = {}  # listed prefix -> suffixed spelling met first
    for name in args.files:
        prefix = None
        table = None  # "Path", "End" or None
        ends = []
        with open(name, encoding="utf-8") as f:
            for line in f:
                if line.startswith("# "):
                    prefix = next((p for r, p in prefixes if r.search(line)), None)
                if not line.startswith("|"):
                    if table == "Path":
                        ends = []
                    table = None
                    continue
                row = cells(line)
                if not row or set(row[0]) <= set("-: "):
                    continue
                if table is None:
                    table = row[0] if row[0] in ("Path", "End") else "other"
                    continue
                if table == "End":
                    ends.append(row[0])
                    continue
                if table != "Path":
                    continue
                value = row[2] if len(row) > 2 else ""
                for cell in row[0].split(", "):
                    lost = False
                    for level, suffixed in spellings(cell):
                        lost = lost or first.setdefault((prefix, level), suffixed) != suffixed
                    if lost:
                        continue
                    for p in expand(cell):
                        if prefix and not re.match(re.escape(prefix) + r"(:|$)", p) and p[0].isupper():
                            p = prefix + ":" + p
                        paths.add(p)
                        if args.ends_value and value == args.ends_value:
                            for e in ends:
                                for tail in expand(e):
                                    paths.add(p + ":" + tail)
    for p in branches_removed(paths):
        print(p)


if __name__ == "__main__":
    sys.exit(main())
