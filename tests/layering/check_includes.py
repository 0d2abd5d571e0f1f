#!/usr/bin/python3
"""The folders are libraries in the order the data flows: a file includes
only from its own folder and from the folders its library builds on, and no
chain of includes between the project's files comes back to where it
started, not even when a header and its source file count as one (as
between app/command_line.cpp, which includes app/terminal_notes.h, and
app/terminal_notes.cpp, which would include app/command_line.h).  Tests
(each folder's tests/) are left out: they may reach for
what their fixtures need.

    check_includes.py SOURCE_DIR
"""
import os
import re
import sys

# What each folder may include from, besides itself.
ALLOWED = {
    "cpu": set(),
    "vocoder": {"cpu"},
    "threads": {"vocoder"},
    "files": set(),
    "audio_in": {"files"},
    "sound": {"audio_in", "files", "vocoder"},
    "audio_out": {"files"},
    "terminal": set(),
    "controls": {"vocoder", "threads", "audio_in", "sound", "audio_out", "terminal", "sim"},
    "run": {"vocoder", "threads", "files", "audio_in", "sound", "audio_out", "terminal", "controls"},
    "app": {"vocoder", "threads", "files", "audio_in", "sound", "audio_out", "terminal", "run", "controls"},
    "tools": {"vocoder", "audio_out", "terminal", "run", "controls"},
    "plugin": {"vocoder", "sound", "controls"},
    "sim": {"cpu"},
    "sim_run": {"sim", "sound"},
    "sim_app": {"vocoder", "threads", "files", "audio_in", "sound", "audio_out", "terminal", "run",
                "sim", "sim_run", "controls"},
    "python": {"vocoder", "threads", "files", "audio_in", "sound", "audio_out", "terminal", "run",
               "sim", "sim_run", "controls"},
    "bench": {"vocoder", "threads", "files", "audio_in", "sound", "audio_out", "run", "plugin",
              "sim", "controls"},
    "fuzz": {"vocoder", "threads", "files", "audio_in", "sound", "audio_out", "run", "controls"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources(root):
    for folder in ALLOWED:
        base = os.path.join(root, folder)
        for name in sorted(os.listdir(base)):
            if name.endswith((".h", ".cpp", ".c", ".h.in")):
                yield folder, os.path.join(folder, name)


def resolve(root, folder, included):
    """The project file an include names, or None for one outside it."""
    for candidate in (included, os.path.join(folder, included)):
        if os.path.isfile(os.path.join(root, candidate)):
            return os.path.normpath(candidate)
    return None


def unit(path):
    """A file's name without its extension: app/command_line for both
    app/command_line.h and app/command_line.cpp."""
    for extension in (".h.in", ".h", ".cpp", ".c"):
        if path.endswith(extension):
            return path[: -len(extension)]
    return path


def main():
    root = sys.argv[1]
    graph = {}
    faults = []
    for folder, path in sources(root):
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
        edges = []
        for included in INCLUDE.findall(text):
            target = resolve(root, folder, included)
            if target is None:
                continue  # a generated or system header
            other = target.split(os.sep)[0]
            if other != folder and other not in ALLOWED[folder]:
                faults.append(f"{path} includes {target}: {folder}/ may not use {other}/")
            edges.append(target)
        graph[path] = edges

    # Depth-first search for a chain back to its start.
    state = {}

    def visit(node, chain):
        state[node] = "open"
        for nxt in graph.get(node, []):
            if state.get(nxt) == "open":
                cycle = chain[chain.index(nxt):] + [nxt]
                faults.append("include cycle: " + " -> ".join(cycle))
            elif nxt not in state:
                visit(nxt, chain + [nxt])
        state[node] = "done"

    for node in graph:
        if node not in state:
            visit(node, [node])

    # The same search over the units: a header and its source file as one.
    files_graph = graph
    graph = {}
    for path, edges in files_graph.items():
        targets = graph.setdefault(unit(path), [])
        for target in map(unit, edges):
            if target != unit(path) and target not in targets:
                targets.append(target)
    state = {}
    for node in graph:
        if node not in state:
            visit(node, [node])

    for fault in faults:
        print(fault)
    print(f"check_includes: {len(files_graph)} files, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
