#!/usr/bin/env python3
"""Benchmark of the package check: one update run of the real agent under Wine in which the network package carries
100 MB more (random bytes, stored uncompressed, so the archiver has to read them all); prints, from the agent's
trace, the download, the check (hashing through the held handle and the signature) and the installation of that
package, and the check's share of download + install. Reported, not asserted.
Usage: bench_package_verification.py --service BIN --win64 DIR [--work DIR] [--megabytes N]"""
import argparse
import os
import subprocess
import sys

from kelto_harness.update_run import catalogue, run as kelto_run, trace

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))

LARGE = 'keltonet-2.4.0.0.zip'


def padded_catalogue(megabytes):
    build = catalogue.build_catalogue

    def build_with_padding(samples, destination):
        sizes = build(samples, destination)
        pad = os.path.join(destination, 'pad.bin')
        with open(pad, 'wb') as f:
            for _ in range(megabytes):
                f.write(os.urandom(1 << 20))
        subprocess.run(['zip', '-q', '-0', '-j', os.path.join(destination, LARGE), pad], check=True)
        os.remove(pad)
        sizes[LARGE] = os.path.getsize(os.path.join(destination, LARGE))
        return sizes
    return build_with_padding


def measure(events):
    """(download ms, check ms, install ms, size) of the large package, from the trace."""
    gets = [i for i, e in enumerate(events) if e.kind == 'get']
    end = next((i for i in gets if events[i].fields[0].endswith(LARGE)), None)
    if end is None:
        raise SystemExit('the large package was not fetched')
    begin = max(i for i in range(end) if events[i].kind == 'get-begin')
    check = next(i for i in range(end, len(events)) if events[i].kind == 'signature')
    if events[check].fields[1] != 'verified':
        raise SystemExit('the large package was not verified: ' + events[check].fields[1])
    # Its downloaded file is named by its place in the selection; its runs go from the unpack to the folder's removal.
    name = '\\Download\\%d.' % gets.index(end)
    unpack = next(i for i, e in enumerate(events) if e.kind == 'run-begin' and '7z.exe x' in e.fields[0] and
                  name in e.fields[0])
    removal = next(i for i in range(unpack, len(events)) if events[i].kind == 'run' and 'rmdir' in events[i].fields[0])
    return (events[end].ms - events[begin].ms, events[check].ms - events[end].ms,
            events[removal].ms - events[unpack].ms, int(events[end].fields[1]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--service', default=os.path.join(REPO, 'build', 'native', 'service', 'kelto-service'))
    parser.add_argument('--win64', default=os.path.join(REPO, 'build', 'win64'))
    parser.add_argument('--work', default=os.path.join(REPO, 'build', 'bench-verification'))
    parser.add_argument('--megabytes', type=int, default=100)
    args = parser.parse_args()
    kelto_run.end_on_signals()
    paths = kelto_run.Paths(REPO, args.service, args.win64)
    if paths.missing() or not os.path.exists(paths.package_key):
        print('not built (or built without a throwaway package key): ' + ', '.join(paths.missing()), file=sys.stderr)
        return 2
    catalogue.build_catalogue = padded_catalogue(args.megabytes)
    with kelto_run.UpdateRun(paths, args.work) as run:
        run.start_peers()
        run.prepare_prefix()
        result = run.run_agent(selection='all', timeout=900)
        if result.timed_out:
            print('the run did not finish', file=sys.stderr)
            return 1
        download, check, install, size = measure(result.events)
    print('\nPackage check of a %.1f MB package (wall ms, under Wine, loopback HTTP)' % (size / 1e6))
    print('  download            %8d ms' % download)
    print('  check (hash+verify) %8d ms   %.0f MB/s' % (check, size / 1e3 / max(check, 1)))
    print('  install (7-Zip, devcon, removal) %8d ms' % install)
    print('  check share of download + install: %.1f %%' % (100.0 * check / max(download + install, 1)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
