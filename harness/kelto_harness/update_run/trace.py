"""Reading the agent's diagnostic trace (KELTO_TRACE): one tab-separated line per event."""
import collections
import os
import re

Event = collections.namedtuple('Event', 'ms cpu kind fields')


def read_trace(path):
    events = []
    if not os.path.exists(path):
        return events
    with open(path, 'rb') as f:
        for raw in f.read().decode('latin-1').splitlines():
            parts = raw.split('\t')
            if len(parts) >= 3 and parts[0].isdigit():
                events.append(Event(int(parts[0]), int(parts[1]), parts[2], parts[3:]))
    return events


def balloons(events):
    """(title, text) of every balloon, in order."""
    return [tuple(e.fields[0].split('|')[:2]) for e in events if e.kind == 'balloon']


def texts(events, kind):
    return [e.fields[0] if e.fields else '' for e in events if e.kind == kind]


def stage_split(events):
    """Wall and CPU milliseconds of each stage of a run: [(stage, wall ms, cpu ms)]."""
    def span(start, end):
        return (end.ms - start.ms, end.cpu - start.cpu)

    stages = []
    inventory = [e for e in events if e.kind == 'stage' and e.fields and e.fields[0].startswith('inventory')]
    if len(inventory) >= 2:
        stages.append(('inventory',) + span(inventory[0], inventory[-1]))
    for name, path in (('checkDrivers', '/xmlsearch/checkdrivers'), ('selection', '/xmlsearch/updatedrivers')):
        begin = next((e for e in events if e.kind == 'post-begin' and e.fields[0].endswith(path)), None)
        end = next((e for e in events if e.kind == 'post' and e.fields[0].endswith(path)), None)
        if begin and end:
            stages.append((name,) + span(begin, end))
    for name, first, last in (('downloads', 'get-begin', 'get'), ('installs', 'run-begin', 'run')):
        begins = [e for e in events if e.kind == first]
        ends = [e for e in events if e.kind == last]
        if begins and ends:
            stages.append((name,) + span(begins[0], ends[-1]))
    return stages


STATEMENT = re.compile(r'file: (.*?) size: (\d+) sha256: ([0-9a-f]{64}) hardware-id: (\S*)')


def package_checks(events):
    """(verdict, file name, size, sha256, hardware id) of each package check; file name and the rest are empty when
    the build carries no package key ("unverified")."""
    out = []
    for e in events:
        if e.kind != 'signature' or not e.fields or e.fields[0] != 'package':
            continue
        verdict = e.fields[1] if len(e.fields) > 1 else '?'
        m = STATEMENT.search(e.fields[2] if len(e.fields) > 2 else '')
        out.append((verdict,) + (m.groups() if m else ('', '', '', '')))
    return out


InstallResult = collections.namedtuple('InstallResult', 'outcome hardware_id inf error reason before after device')


def install_results(events):
    """What became of each INF of each package, as the agent read the drivers back."""
    return [InstallResult(*(e.fields + [''] * 8)[:8]) for e in events if e.kind == 'install-result']


def tls_agreements(events):
    """What the agent's transfers agreed on over TLS (protocol, cipher), each with how many transfers did."""
    agreed = {}
    for e in events:
        if e.kind == 'tls' and len(e.fields) > 1:
            agreed[e.fields[1]] = agreed.get(e.fields[1], 0) + 1
    return agreed


def restore_point(events):
    """(state, reason) of the last restore-point line: 'created', or 'not made' and why; None when none ran."""
    lines = [e.fields for e in events if e.kind == 'restore-point']
    return tuple((lines[-1] + ['', ''])[:2]) if lines else None


def report(events):
    """('taken' or 'not taken', why) of the results report, None when none was sent."""
    lines = [e.fields for e in events if e.kind == 'report']
    return tuple((lines[-1] + ['', ''])[:2]) if lines else None
