#!/usr/bin/env python3
"""Whole-run benchmark: times N update runs of the real agent under Wine (sample catalogue, every offered driver
picked, reboot declined) and prints the wall time and the agent's own CPU time per stage, from its diagnostic
trace. Reported, not asserted. Usage: bench_update_run.py --service BIN --win64 DIR [--work DIR] [--runs N]"""
import argparse
import os
import statistics
import sys
import time

from kelto_harness.update_run import run as kelto_run, trace

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))

STAGES = ('inventory', 'checkDrivers', 'selection', 'downloads', 'installs')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--service', default=os.path.join(REPO, 'build', 'native', 'service', 'kelto-service'))
    parser.add_argument('--win64', default=os.path.join(REPO, 'build', 'win64'))
    parser.add_argument('--work', default=os.path.join(REPO, 'build', 'bench-e2e'))
    parser.add_argument('--runs', type=int, default=3)
    args = parser.parse_args()
    kelto_run.end_on_signals()
    paths = kelto_run.Paths(REPO, args.service, args.win64)
    if paths.missing():
        print('not built: ' + ', '.join(paths.missing()), file=sys.stderr)
        return 2

    rows = []
    with kelto_run.UpdateRun(paths, args.work) as run:
        run.start_peers()
        for i in range(args.runs):
            run.prepare_prefix()  # old drivers again before every run
            started = time.time()
            result = run.run_agent(selection='all')
            wall = time.time() - started
            if result.timed_out or not result.events:
                print('run %d did not finish' % (i + 1), file=sys.stderr)
                return 1
            split = {name: (w, c) for name, w, c in trace.stage_split(result.events)}
            end = next(e for e in result.events if e.kind == 'update' and e.fields[0].startswith('end'))
            rows.append((wall, end.cpu, split))
            run.session.stop()

    print('\nWhole update run, %d runs (wall = start of KeltoAgent.exe to Exit; CPU = the agent process)' % len(rows))
    print('  wall time         median %7.2f s   min %7.2f s' % (statistics.median(r[0] for r in rows),
                                                                 min(r[0] for r in rows)))
    print('  agent CPU to end  median %7.0f ms  min %7.0f ms' % (statistics.median(r[1] for r in rows),
                                                                  min(r[1] for r in rows)))
    print('\n  %-14s %14s %14s' % ('stage', 'wall ms (med)', 'CPU ms (med)'))
    for stage in STAGES:
        values = [r[2][stage] for r in rows if stage in r[2]]
        if values:
            print('  %-14s %14.0f %14.0f' % (stage, statistics.median(v[0] for v in values),
                                             statistics.median(v[1] for v in values)))
        else:
            print('  %-14s %14s %14s' % (stage, '-', '-'))
    print('\n  selection includes the headless browser picking on the page; installs include 7-Zip and devcon runs,'
          ' whose CPU is their own, not the agent\'s.')
    return 0


if __name__ == '__main__':
    sys.exit(main())
