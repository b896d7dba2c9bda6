#!/usr/bin/env python3
"""Fails when an #include "..." in engine/src or src/ goes against the layering below.

Usage: scripts/check_layers.py [REPO_ROOT]

Prints file:line and the rule broken for every such include and exits 1; exits 0 when there are
none. Moving a folder to another layer is a one-line edit of the tables that follow.
"""
import os
import re
import sys

# The engine's folders under engine/src, top layer first. A folder may include its own headers,
# any folder in a layer below its own and the public ravelbox/ headers; never a folder above it.
ENGINE_LAYERS = [
    ("jobs", ["open", "extract", "compress"]),
    ("formats", ["formats"]),
    ("coding", ["streams", "codecs", "crypto", "names"]),
    ("common", ["common"]),
]
# Includes between two folders of one layer: none, but for these (from, to) pairs. Between the
# jobs this keeps each job's headers private to it.
ENGINE_SAME_LAYER_ALLOWED = {
    ("streams", "codecs"),
    ("codecs", "crypto"),
}
# Headers every engine folder may include.
ENGINE_PUBLIC = {"ravelbox"}

# The application's folders under src/: which folders each one must not include.
APP_FORBIDDEN = {
    "update": ["commands"],
    "platform": ["commands", "update"],
    "commands": ["app"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")


def includes(root):
    """(path relative to root, line number, the include's text) for every quoted include."""
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if match:
                        yield os.path.relpath(path, root), number, match.group(1)


def top_folder(rel_path):
    """The first folder of a path relative to its tree's root, or None for a file at the root."""
    parts = rel_path.replace("\\", "/").split("/")
    return parts[0] if len(parts) > 1 else None


def engine_rule(source, target, layer_of):
    """The rule an include from folder `source` of folder `target` breaks, or None."""
    if target == source or target in ENGINE_PUBLIC:
        return None
    if source not in layer_of:
        return f"{source}/ is not in the layer table"
    if target not in layer_of:
        return f"{target}/ is not in the layer table"
    source_layer, target_layer = layer_of[source], layer_of[target]
    if target_layer < source_layer:
        return (f"{source}/ ({ENGINE_LAYERS[source_layer][0]}) must not include {target}/, "
                f"which is above it ({ENGINE_LAYERS[target_layer][0]})")
    if target_layer == source_layer and (source, target) not in ENGINE_SAME_LAYER_ALLOWED:
        what = "another job's private headers" if ENGINE_LAYERS[source_layer][0] == "jobs" else "a folder of its own layer"
        return f"{source}/ must not include {target}/ ({what})"
    return None


def check_engine(repo):
    root = os.path.join(repo, "engine", "src")
    layer_of = {folder: index for index, (_, folders) in enumerate(ENGINE_LAYERS) for folder in folders}
    folders = {name for name in os.listdir(root) if os.path.isdir(os.path.join(root, name))}
    for rel, number, text in includes(root):
        target = top_folder(text)
        # A header beside the file, or one from outside the engine's folders (a library's).
        if target is None or (target not in folders and target not in layer_of):
            continue
        source = top_folder(rel)
        if source is None:
            rule = "a file at the root of engine/src is not in the layer table"
        else:
            rule = engine_rule(source, target, layer_of)
        if rule:
            yield f"engine/src/{rel}:{number}: #include \"{text}\": {rule}"


def check_app(repo):
    root = os.path.join(repo, "src")
    for rel, number, text in includes(root):
        source, target = top_folder(rel), top_folder(text)
        if source is None or target is None:
            continue
        if target in APP_FORBIDDEN.get(source, []):
            yield f"src/{rel}:{number}: #include \"{text}\": {source}/ must not include {target}/"


def violations(repo):
    """Every include against the layering in the tree at `repo`, as the lines printed."""
    out = []
    if os.path.isdir(os.path.join(repo, "engine", "src")):
        out += check_engine(repo)
    if os.path.isdir(os.path.join(repo, "src")):
        out += check_app(repo)
    return out


def main():
    repo = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    found = violations(repo)
    for line in found:
        print(line)
    if found:
        print(f"check_layers: {len(found)} include(s) against the layering", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
