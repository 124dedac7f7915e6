#!/usr/bin/env python3
"""Checks the layering of agent/, common/ and service/ (docs/architecture.md): every #include "..." of every .h and
.cpp file under them against the table of allowed folder-to-folder includes below, no cycle in that table, no cycle in
the win64 build's link graph, no app/ header in agent code below the top, and <windows.h> only in the Win32 adapters,
the tools and the Windows-only tests."""
import argparse
import collections
import pathlib
import re
import subprocess
import sys
import tempfile

root = pathlib.Path(__file__).resolve().parent.parent

AGENT_SUBSYSTEMS = ['agent/protocol', 'agent/devices', 'agent/profile', 'agent/workflow', 'agent/crashreport',
                    'agent/diagnostics']
WIN32 = 'agent/platform/win32'
SERVICE_ROOMS = ['service/formats', 'service/config', 'service/metrics', 'service/http', 'service/storage',
                 'service/catalogue', 'service/rpc', 'service/pages', 'service/accounts', 'service/console',
                 'service/core']

# Who may include whom: a folder, and the folders whose headers its files may include besides its own. A folder is
# an agent layer (agent/ports, a subsystem, a Win32 adapter folder), a service room, or a folder of common/.
ALLOWED = {
    # The agent, bottom up.
    'agent/ports': [],
    'agent/protocol': ['agent/ports'],
    'agent/diagnostics': ['agent/ports', 'agent/protocol'],
    'agent/crashreport': ['agent/ports', 'agent/protocol'],
    'agent/profile': ['agent/ports', 'agent/protocol'],
    # The workflow reads back the drivers of the devices it installed for with the devices' property reader.
    'agent/workflow': ['agent/ports', 'agent/protocol', 'agent/devices'],
    'agent/devices': ['agent/ports', 'agent/protocol', 'agent/profile'],
    'agent/app': ['agent/ports'] + AGENT_SUBSYSTEMS,
    'agent/platform': ['agent/ports'],
    'agent/platform/native': ['agent/ports', 'agent/platform'],
    WIN32: ['agent/ports'],
    WIN32 + '/base': ['agent/ports', WIN32],
    WIN32 + '/protocol': ['agent/ports', 'agent/platform', WIN32, WIN32 + '/base'],
    WIN32 + '/app': ['agent/ports', WIN32, WIN32 + '/base'],
    WIN32 + '/profile': ['agent/ports', 'agent/profile', WIN32, WIN32 + '/base'],
    WIN32 + '/devices': ['agent/ports', 'agent/devices', WIN32, WIN32 + '/base'],
    WIN32 + '/crashreport': ['agent/ports', 'agent/crashreport', WIN32, WIN32 + '/base'],
    WIN32 + '/diagnostics': ['agent/ports', 'agent/diagnostics', WIN32, WIN32 + '/base'],
    WIN32 + '/workflow': ['agent/ports', 'agent/workflow', WIN32, WIN32 + '/base'],
    # The composition root knows every concrete class.
    WIN32 + '/entry': ['agent/*'],
    # common/: the text helpers, the XML model and the wire contract, shared by the agent and the service; they
    # depend on nothing else of ours.
    'common/text': [],
    'common/xml': ['common/text'],
    'common/contract': ['common/text', 'common/xml'],
    # The service's rooms, bottom up.
    'service/formats': [],
    'service/config': ['service/formats'],
    'service/metrics': [],
    'service/http': ['service/formats', 'service/config'],
    'service/storage': ['service/formats'],
    'service/catalogue': ['service/formats', 'common/contract'],
    'service/rpc': ['service/formats', 'service/config', 'service/metrics', 'service/http', 'service/storage',
                    'service/catalogue', 'common/contract'],
    'service/pages': ['service/formats', 'service/config', 'service/http', 'service/storage', 'service/catalogue'],
    # The login gate draws its pages with the pages' HTML and forms.
    'service/accounts': ['service/formats', 'service/config', 'service/http', 'service/storage', 'service/pages'],
    'service/console': ['service/formats', 'service/config', 'service/http', 'service/storage', 'service/catalogue',
                        'service/pages', 'service/accounts'],
    'service/core': SERVICE_ROOMS + ['common/contract'],
}
# Every agent layer may use common/ (ports only its text helpers); none of them includes the service, nor the
# service the agent.
COMMON = ['common/text', 'common/xml', 'common/contract']
for _folder in ALLOWED:
    if _folder == 'agent/ports':
        ALLOWED[_folder] = ALLOWED[_folder] + ['common/text']
    elif _folder.startswith('agent/'):
        ALLOWED[_folder] = ALLOWED[_folder] + COMMON

# Includes that break the table today and are being mended elsewhere: (file, included file), both from the top.
KNOWN_EXCEPTIONS = {
    # Two workflow adapters draw into the main window's client area through its header.
    (WIN32 + '/workflow/Win32AgentWindow.h', WIN32 + '/app/Win32MainWindow.h'),
    (WIN32 + '/workflow/Win32ProgressView.h', WIN32 + '/app/Win32MainWindow.h'),
}

TREES = ('agent', 'common', 'service')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    """The table's folder for a file's path from the top, or None outside agent/, common/ and service/."""
    parts = path.split('/')[:-1]
    if not parts or parts[0] not in TREES:
        return None
    if parts[0] == 'agent' and parts[1:3] == ['platform', 'win32']:
        return '/'.join(parts[:4])
    if parts[0] == 'agent' and parts[1:2] == ['platform']:
        return '/'.join(parts[:3])
    return '/'.join(parts[:2])


def resolve(including, name, known):
    """The included file's path from the top: next to the including file, below its own tree, below the other trees
    or below the top, as the compilers' include paths find it; None for a file of no tree (generated, third-party)."""
    tree = including.split('/')[0]
    bases = [str(pathlib.PurePosixPath(including).parent), tree] + [t for t in TREES if t != tree] + ['']
    for base in bases:
        candidate = str(pathlib.PurePosixPath(base) / name) if base else name
        if candidate in known:
            return candidate
    return None


def allows(folder, target):
    for allowed in ALLOWED.get(folder, []):
        if allowed == target or (allowed.endswith('/*') and target.startswith(allowed[:-1])):
            return True
    return False


def table_cycles():
    edges = {f: [a for a in allowed if a != f and not a.endswith('/*')] for f, allowed in ALLOWED.items()}
    cycles, state = [], {}

    def visit(folder, path):
        state[folder] = 'open'
        for nxt in edges.get(folder, []):
            if state.get(nxt) == 'open':
                cycles.append(' -> '.join(path[path.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt, path + [nxt])
        state[folder] = 'done'

    for folder in edges:
        if folder not in state:
            visit(folder, [folder])
    return cycles


def table_faults(files):
    known = set(files)
    faults = []
    for name in files:
        folder = folder_of(name)
        if folder is None:
            continue
        if folder not in ALLOWED:
            faults.append('%s: folder %s is not in the layering table' % (name, folder))
            continue
        lines = (root / name).read_text(errors='replace').splitlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = resolve(name, match.group(1), known)
            target_folder = folder_of(target) if target else None
            if target_folder is None or target_folder == folder or (name, target) in KNOWN_EXCEPTIONS:
                continue
            if not allows(folder, target_folder):
                faults.append('%s:%d: includes %s: %s may not include %s' %
                              (name, number, match.group(1), folder, target_folder))
    return faults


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


def include_faults(files):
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
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('build_dir', metavar='BUILD_DIR', nargs='?',
                        help='a configured win64 build, for the link graph; without it only the includes are checked')
    args = parser.parse_args()
    # Files not committed yet count too, so a check before a commit sees what it will add.
    listed = subprocess.run(['git', 'ls-files', '--cached', '--others', '--exclude-standard', '*.cpp', '*.h'],
                            cwd=root, check=True, capture_output=True, text=True).stdout.split()
    files = sorted(name for name in set(listed) if (root / name).is_file())
    faults = ['layering table cycle: ' + c for c in table_cycles()]
    if args.build_dir:
        faults += ['link cycle: ' + c for c in link_cycles(args.build_dir)]
    faults += include_faults(files) + table_faults(files)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    print('layering: includes within the table, no cycle, app/ only at the top, <windows.h> only in Win32 code')
    return 0


if __name__ == '__main__':
    sys.exit(main())
