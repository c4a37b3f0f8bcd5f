#!/usr/bin/env python3
"""The layers' include edges, read from what the compiler read: every dependency file (*.o.d) of
the program's layer libraries lists each header its object was built from, whichever way it was
included. Each project header there must be one that scripts/layers.txt lets the source's folder
include. Prints every source, header and rule that is not, and fails if there is any.

usage: check-layers.py SOURCE_DIR BUILD_DIR"""
import os
import sys

# The targets whose objects are the program (and the tests' stand-in device).
TARGETS = ["appform_pc", "appform_platform", "appform_shell", "appform_screens", "appform_app",
           "appform", "appform_headless"]


def read_table(path):
    """folder -> (layer, [entries])"""
    table = {}
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.split("#", 1)[0].split()
            if not line:
                continue
            layer, folder, *entries = line
            table[folder] = (layer, entries)
    return table


def allows(entry, header):
    """Whether one entry of the table covers `header` (a path below src/)."""
    if entry.endswith("/**"):
        return header.startswith(entry[:-2])
    if "." in os.path.basename(entry):
        return header == entry
    return os.path.dirname(header) == entry


def read_deps(path):
    """The files a dependency file lists after its target."""
    with open(path, encoding="utf-8") as f:
        text = f.read().replace("\\\n", " ")
    deps = []
    for rule in text.splitlines():
        if ":" not in rule:
            continue
        _, rest = rule.split(": ", 1) if ": " in rule else rule.split(":", 1)
        deps += rest.split()
    return deps


def check(source_dir, build_dir, table):
    source_dir = os.path.realpath(source_dir)
    build_root = os.path.realpath(build_dir) + os.sep
    problems, objects = [], 0
    for target in TARGETS:
        root = os.path.join(build_dir, "CMakeFiles", target + ".dir")
        for dirpath, _, files in os.walk(root):
            for name in sorted(files):
                if not name.endswith(".o.d"):
                    continue
                source = os.path.relpath(os.path.join(dirpath, name[:-4]), root)
                if not os.path.isfile(os.path.join(source_dir, source)):
                    continue  # left by an earlier build of a source that has moved
                objects += 1
                folder = os.path.dirname(source)
                if folder not in table:
                    problems.append(f"{source}: its folder {folder} is in no layer "
                                    f"(add it to scripts/layers.txt)")
                    continue
                layer, entries = table[folder]
                for dep in read_deps(os.path.join(dirpath, name)):
                    dep = os.path.realpath(os.path.join(build_dir, dep))
                    if not dep.startswith(source_dir + os.sep) or dep.startswith(build_root):
                        continue  # the system's and the libraries' headers, the build's own
                    rel = os.path.relpath(dep, source_dir)
                    if rel == source or os.path.dirname(rel) == folder:
                        continue
                    below_src = rel[len("src/"):] if rel.startswith("src/") else None
                    if below_src is not None and any(allows(e, below_src) for e in entries):
                        continue
                    problems.append(f"{source}: includes {rel}, which the {layer} layer's "
                                    f"{folder} may not (allowed: {' '.join(entries) or 'nothing'})")
    return problems, objects


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    source_dir, build_dir = argv[1], argv[2]
    table = read_table(os.path.join(source_dir, "scripts", "layers.txt"))
    problems, objects = check(source_dir, build_dir, table)
    if objects == 0:
        print(f"layer check failed: no dependency files under {build_dir} (build first; a "
              f"Makefile generator keeps them as *.o.d)")
        return 1
    for p in sorted(set(problems)):
        print(p)
    if problems:
        print("layer check failed: an include crosses a layer's edge")
        return 1
    print(f"layer check passed ({objects} objects)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
