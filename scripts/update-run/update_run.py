#!/usr/bin/env python3
"""The main job: one real update run of KeltoAgent.exe under Wine against kelto-service on loopback, with the
sample catalogue and a prefix whose devices have older drivers; prints what happened and exits non-zero if
any step failed. Over HTTPS (a throwaway CA in the prefix's trusted roots) unless told --plain-http.
Usage: update_run.py [--native DIR] [--win64 DIR] [--work DIR] [--plain-http] [--desktop]"""
import argparse
import os
import re
import sys
import time

from kelto_harness.update_run import console as kelto_console
from kelto_harness.update_run import run as kelto_run
from kelto_harness.update_run import summary
from kelto_harness.update_run import trace as kelto_trace
from kelto_harness.update_run.catalogue import DAMAGED_PACKAGE

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
# The card reader's package arrives damaged: the run must say so, and install the other three.
DAMAGED_DEVICE = 'Kelto SD Card Reader'
NOT_INSTALLED = ('1 of 4 drivers was not installed: %s (7-Zip could not unpack the package (exit code 2)). '
                 'Please leave your feedback on results.' % DAMAGED_DEVICE)
REBOOT = 'Confirmation|3 of 4 drivers are installed. Do you want to reboot?|No'
EXPECTED_OUTCOMES = {'PCI\\VEN_FEED&DEV_1001': 'installed', 'HDAUDIO\\FUNC_01&VEN_FEED&DEV_2002': 'installed',
                     'PCI\\VEN_FEED&DEV_3003': 'installed', 'PCI\\VEN_FEED&DEV_4004': 'unpack-failed'}


def check(run, agent_run, after, desktop=False):
    problems = []
    if agent_run.timed_out:
        problems.append('the update run did not end in time')
    if agent_run.killed:
        problems.append('the agent did not end after Exit')
    texts = [text for _, text in agent_run.balloons()]
    if not desktop and NOT_INSTALLED not in texts:
        problems.append('no "%s" balloon' % NOT_INSTALLED)
    fetched = [e for e in agent_run.events if e.kind == 'get']
    if not desktop and len(fetched) != len(run.package_sizes):
        problems.append('%d packages fetched, %d offered' % (len(fetched), len(run.package_sizes)))
    for e in fetched:
        name = e.fields[0].rsplit('/', 1)[-1]
        expected = next((size for path, size in run.package_sizes.items() if path.endswith(name)), None)
        if expected is None or str(expected) != e.fields[1]:
            problems.append('%s arrived with %s bytes, the catalogue has %s' % (e.fields[0], e.fields[1], expected))
    checks = kelto_trace.package_checks(agent_run.events)
    if os.path.exists(run.paths.package_key) and [c[0] for c in checks] != ['verified'] * len(fetched):
        problems.append('packages not all verified: %s' % ', '.join(c[0] for c in checks))
    for device in [] if desktop else run.devices:
        state = after[device['instance']]['Driver']
        damaged = device['description'] == DAMAGED_DEVICE
        if bool(state.get('KeltoPackageVersion')) == damaged:
            problems.append('%s for %s' % ('a driver from the damaged package' if damaged else 'no new driver recorded',
                                           device['instance']))
    if not desktop:
        problems += check_outcomes(run, agent_run)
    if not any('/feedback/id/' in page for page in run.opened_pages()):
        problems.append('the feedback page was not opened')
    if not desktop and not any(a.endswith(REBOOT) for a in agent_run.answered):
        problems.append('the reboot question was not asked')
    if not desktop and not os.path.exists(run.screenshot):
        problems.append('no screenshot of the selection page')
    return problems


def check_outcomes(run, agent_run):
    """Every INF's outcome as the agent told it, and the same outcomes in the report the service received."""
    problems = []
    told = [(r.hardware_id.upper(), r.outcome) for r in kelto_trace.install_results(agent_run.events)]
    # The service names each package's device by the id it matched, which begins with the device's own.
    matching = {device: [o for hardware_id, o in told if hardware_id.startswith(device.upper())]
                for device in EXPECTED_OUTCOMES}
    if len(told) != len(EXPECTED_OUTCOMES) or any(o != [EXPECTED_OUTCOMES[d]] for d, o in matching.items()):
        problems.append('outcomes %s, expected %s' % (told, EXPECTED_OUTCOMES))
    reports = [summary.call_text(body) for line, _, body in run.relay.requests()
               if line.startswith('POST /xmlsearch/reportresults ')]
    if len(reports) != 1 or not reports[0]:
        problems.append('%d kelto.reportResults calls received' % len(reports))
    else:
        outcomes = re.findall(r'<name>outcome</name>\s*<value>\s*<string>([^<]*)</string>', reports[0])
        if sorted(outcomes) != sorted(EXPECTED_OUTCOMES.values()):
            problems.append('the report carries the outcomes %s' % outcomes)
    # The service counted what the report said: one failure, the damaged card reader package's.
    counts = run.package_counts()
    failed = [line for line in counts or [] if ': ' in line and ' 0 failed' not in line and 'failed' in line]
    if counts is None or len(failed) != 1 or ' 1 failed' not in failed[0]:
        problems.append('kelto-service counted %s' % (counts if counts is not None else 'nothing it could list'))
    return problems


def save_requests(run, path):
    """Every request the service received through the relay: request line, headers, and the call text of a
    compressed XML-RPC body."""
    with open(path, 'w') as out:
        for line, headers, body in run.relay.requests():
            out.write(line + '\n' + ''.join('%s: %s\n' % h for h in headers))
            text = summary.call_text(body) if body else None
            out.write('\n' + (text if text is not None else body.decode('latin-1')) + '\n\n')


def operator_side(run, folder, problems):
    """The console after the run: the machine that just ran, and the paused package in the catalogue."""
    try:
        pages = kelto_console.show_console(run, folder)
    except (RuntimeError, ValueError, OSError) as e:
        problems.append(str(e))
        return []
    shown = {page['name']: page for page in pages}
    if DAMAGED_PACKAGE not in shown['catalogue']['text'] or 'paused' not in shown['catalogue']['text']:
        problems.append('the console\'s catalogue does not show %s paused' % DAMAGED_PACKAGE)
    if run.devices and run.devices[0]['description'] not in shown['machine']['text']:
        problems.append('the console\'s machine page does not show the run\'s devices')
    return pages


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--native', default=os.path.join(REPO, 'build', 'native'))
    parser.add_argument('--win64', default=os.path.join(REPO, 'build', 'win64'))
    parser.add_argument('--work', default=os.path.join(REPO, 'build', 'run-update'))
    parser.add_argument('--timeout', type=int, default=300)
    parser.add_argument('--desktop', action='store_true',
                        help='your own browser opens the pages and you answer the questions; the tray icon shows '
                             'on your desktop (needs DISPLAY)')
    parser.add_argument('--plain-http', action='store_true',
                        help='the agent reaches the service over plain HTTP instead of HTTPS')
    args = parser.parse_args()

    kelto_run.end_on_signals()
    paths = kelto_run.Paths(REPO, os.path.join(args.native, 'service', 'kelto-service'), args.win64)
    tls = not args.plain_http
    if paths.missing(tls):
        print('not built: ' + ', '.join(paths.missing(tls)), file=sys.stderr)
        return 2
    started = time.time()
    with kelto_run.UpdateRun(paths, args.work, tls) as run:
        print('starting kelto-service, the FTP mirror and the Wine session in %s ...' % args.work, flush=True)
        run.start_peers()
        run.prepare_prefix(headless_browser=not args.desktop)
        before = run.driver_states()
        print('running KeltoAgent.exe against %s ...' % run.test_site, flush=True)
        if args.desktop:
            print('pick drivers on the page your browser shows, then answer the agent\'s question', flush=True)
            if tls:
                print('your browser does not know the run\'s throwaway CA (%s): trust it for this run, or run '
                      'with --plain-http' % run.certificates.ca_pem, flush=True)
        agent_run = run.run_agent(selection='all', answer=None if args.desktop else 'no',
                                  timeout=max(args.timeout, 1800) if args.desktop else args.timeout)
        after = run.driver_states()
        problems = check(run, agent_run, after, desktop=args.desktop)
        if run.explain_matching() is None:
            problems.append('kelto-service --explain could not explain the kelto.checkDrivers call')
        save_requests(run, os.path.join(args.work, 'requests.txt'))
        pages = [] if args.desktop else operator_side(run, os.path.join(args.work, 'console'), problems)
        print(summary.render(run, agent_run, before, after, problems, pages))
    print('Whole run: %.1f s' % (time.time() - started))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
