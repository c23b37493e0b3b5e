#!/usr/bin/env python3
"""The hook check: every member of a hook table under src/ that no code under src/ fills must name,
as its owner, a subsystem still to come (scripts/seams_to_come.txt).

A member is a `base::Seam<...> name{"owner", "table.name"}` (or a `Chain` or `Registry`). It counts
as filled when some file under src/ assigns it (`name =`, `.name =`, `->name =`), adds to it
(`name.add(`) or names it in a designated initialiser. Prints each unfilled member with its owner;
exits 1 when one names an owner that is not to come."""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
src = os.path.join(root, "src")
come = set()
with open(os.path.join(root, "scripts", "seams_to_come.txt"), encoding="utf-8") as f:
    for line in f:
        line = line.split("#", 1)[0].strip()
        if line:
            come.add(line.split()[0])

texts = {}
for d, _, fs in os.walk(src):
    for n in fs:
        if n.endswith((".h", ".cpp", ".inc")):
            p = os.path.join(d, n)
            with open(p, encoding="utf-8", errors="replace") as f:
                texts[p] = f.read()

decl = re.compile(r'\b(\w+)\{"(\w+)", "([\w.]+)"')
members = []  # (file, owner, qualified name, member)
for p, t in texts.items():
    if not p.endswith((".h", ".cpp")):
        continue
    for line in t.splitlines():
        if not re.search(r"\b(?:Seam|Chain)<|\bRegistry\b", line):
            continue
        for m in decl.finditer(line):
            members.append((os.path.relpath(p, root), m.group(2), m.group(3), m.group(1)))

every = "\n".join(texts.values())
filled = set()
for m in re.finditer(r"(?:^|[^\w])(\w+)\s*=(?!=)", every):
    filled.add(m.group(1))
for m in re.finditer(r"\b(\w+)\s*\.\s*(?:add|replace)\s*\(", every):
    filled.add(m.group(1))

bad = 0
open_ = 0
for f, owner, name, member in sorted(members, key=lambda x: (x[1], x[2])):
    if member in filled:
        continue
    open_ += 1
    if owner in come:
        print(f"unfilled, {owner} will fill it: {name}")
    else:
        bad += 1
        print(f"UNFILLED and {owner} is built: {name} ({f})")
print(f"{open_} of {len(members)} hook members are unfilled; {bad} of them name a built owner")
sys.exit(1 if bad else 0)
