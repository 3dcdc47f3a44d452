#!/usr/bin/env python3
"""Folder-level include arrows among src/'s folders.

Prints, for each folder, the folders its `#include "x/..."` lines name and
the files behind each arrow, then fails (status 1) when the arrows form a
cycle, or when an arrow points at a folder listed above its own in the
README's layout table (the table lists the floors from top to bottom).

usage: check_layout.py [REPO]   (default: the folder above this script)
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/')
SOURCE_EXT = ('.cpp', '.h', '.inc', '.c', '.hpp')


def arrows(src):
    folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    edges = {f: {} for f in folders}  # from -> to -> [files]
    for f in folders:
        for root, _, names in os.walk(os.path.join(src, f)):
            for name in sorted(names):
                if not name.endswith(SOURCE_EXT):
                    continue
                path = os.path.join(root, name)
                with open(path, encoding='utf-8', errors='replace') as fh:
                    for line in fh:
                        m = INCLUDE.match(line)
                        if m and m.group(1) != f and m.group(1) in edges:
                            files = edges[f].setdefault(m.group(1), [])
                            rel = os.path.relpath(path, src)
                            if rel not in files:
                                files.append(rel)
    return folders, edges


def cycles(folders, edges):
    """Strongly connected components with more than one folder (Tarjan)."""
    index, low, stack, on_stack, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    for v in folders:
        if v not in index:
            visit(v)
    return out


def readme_floors(repo):
    """Folders of src/ in the order of the README's layout table."""
    path = os.path.join(repo, 'README.md')
    if not os.path.exists(path):
        return []
    order = []
    with open(path, encoding='utf-8') as fh:
        for line in fh:
            m = re.match(r'^\|\s*`src/([A-Za-z0-9_]+)/?`', line)
            if m and m.group(1) not in order:
                order.append(m.group(1))
    return order


def main():
    repo = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    src = os.path.join(repo, 'src')
    folders, edges = arrows(src)
    for f in folders:
        to = edges[f]
        print(f'{f} -> {", ".join(sorted(to)) if to else "(nothing)"}')
        for t in sorted(to):
            print(f'    {t}: {" ".join(sorted(to[t]))}')

    failed = False
    for comp in cycles(folders, edges):
        failed = True
        print(f'FAIL: include cycle among {", ".join(comp)}')

    order = readme_floors(repo)
    if order:
        rank = {f: i for i, f in enumerate(order)}
        for f in folders:
            if f not in rank:
                failed = True
                print(f'FAIL: src/{f} is missing from the README layout table')
        for f in folders:
            for t in sorted(edges[f]):
                if f in rank and t in rank and rank[t] < rank[f]:
                    failed = True
                    print(f'FAIL: {f} includes {t}, listed above it in the README layout table '
                          f'({" ".join(sorted(edges[f][t]))})')
        print('floors, top to bottom: ' + ' '.join(order))
    if failed:
        return 1
    print('no include cycles among src folders')
    return 0


if __name__ == '__main__':
    sys.exit(main())
