#!/usr/bin/env python3
"""Checks the agent's layering: no cycle in the win64 build's link graph, no app/ header in agent code below the
top, and <windows.h> only in the Win32 adapters, the tools and the Windows-only tests.
Usage: check-layering.py BUILD_DIR (a configured win64 build)"""
import collections
import pathlib
import re
import subprocess
import sys
import tempfile

root = pathlib.Path(__file__).resolve().parent.parent


def link_cycles(build_dir):
    with tempfile.TemporaryDirectory() as tmp:
        dot = pathlib.Path(tmp) / 'deps.dot'
        subprocess.run(['cmake', '--graphviz=%s' % dot, build_dir], check=True, stdout=subprocess.DEVNULL)
        text = dot.read_text()
    names = dict(re.findall(r'"(node\d+)" \[ label = "([^"]+)"', text))
    edges = collections.defaultdict(set)
    for a, b in re.findall(r'"(node\d+)" -> "(node\d+)"', text):
        edges[a].add(b)
    state, cycles = {}, []

    def visit(node, path):
        state[node] = 'open'
        for nxt in edges[node]:
            if state.get(nxt) == 'open':
                cycles.append(' -> '.join(names[n] for n in path[path.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt, path + [nxt])
        state[node] = 'done'

    for node in names:
        if node not in state:
            visit(node, [node])
    return cycles


def include_faults():
    files = subprocess.run(['git', 'ls-files', '*.cpp', '*.h'], cwd=root, check=True, capture_output=True,
                           text=True).stdout.split()
    faults = []
    for name in files:
        text = (root / name).read_text(errors='replace')
        below_top = name.startswith(('agent/', 'tools/')) and not name.startswith(('agent/app/',
                                                                                 'agent/platform/win32/entry/'))
        if below_top and re.search(r'#include "app/', text):
            faults.append('%s includes an app/ header' % name)
        windows_side = name.startswith(('agent/platform/win32/', 'tools/', 'tests/win/'))
        if not windows_side and re.search(r'#include <windows\.h>', text):
            faults.append('%s includes <windows.h>' % name)
    return faults


def main():
    faults = ['link cycle: ' + c for c in link_cycles(sys.argv[1])] + include_faults()
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    print('layering: no link cycle, app/ only at the top, <windows.h> only in Win32 code')
    return 0


if __name__ == '__main__':
    sys.exit(main())
