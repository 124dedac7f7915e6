#!/usr/bin/env python3
"""kelto-service as a small cluster beside one embedded instance, in one run, on loopback.

Cluster: a throwaway PostgreSQL 15 cluster, --instances kelto-service instances on it (--database), HAProxy with the
sample configuration (samples/cluster/haproxy.cfg) in front. One instance: the embedded SQLite default, reached
directly. For each:
1. --held kelto.updateDrivers calls are opened and held, one session and one loopback address per agent, and the
   resident memory of every process is reported while they are all held.
2. While they are held, --calls kelto.checkDrivers calls of a --devices inventory against the --infs catalogue are
   sent one after another: latency percentiles as the agent sees them and as each service logged them.
3. Every session's choice is posted (through the balancer: to any instance) and every held call must be answered
   with its package.

A process here may open at most RLIMIT_NOFILE descriptors (ulimit -Hn), and each held call costs the balancer two:
the cluster gets as many HAProxy processes as that takes (agents spread over them, as DNS would spread them over
several balancers), and the single instance holds as many calls as its limit allows, which the report states.

Usage: cluster_load.py --binary build/release/service/kelto-service [--held 30000] [--infs 10000] [--devices 300]
"""
import argparse
import asyncio
import collections
import multiprocessing
import os
import random
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import xmlrpc.client
import zlib

from kelto_harness.cluster_support import HaproxyProcess
from kelto_harness.pg_cluster import PostgresCluster, free_port
from service_load import agent_address, build_catalogue, exchange, http_post, inventory_call, rss_mb

BUSY_FAULT = b'<name>faultCode</name><value><int>7</int>'
# Descriptors a process keeps for itself besides the connections it is measured with.
SPARE = 600
# Client processes start afresh rather than as copies of this one and its running event loop.
SPAWN = multiprocessing.get_context('spawn')


def start_service(binary, root, name, extra):
    log = open(os.path.join(root, name + '.log'), 'w')
    proc = subprocess.Popen([binary, '--port', '0', '--data-dir', os.path.join(root, name + '-data'),
                             '--catalogue', os.path.join(root, 'catalogue'), '--releases', os.path.join(root, 'none'),
                             '--hold-timeout', '1200'] + extra, stdout=subprocess.PIPE, stderr=log, text=True)
    line = proc.stdout.readline()
    match = re.match(r'listening on (http://\S+)', line)
    if not match:
        raise RuntimeError('%s did not start, see %s.log' % (name, name))
    return proc, match.group(1)


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))] if values else float('nan')


def hold_calls(address, indexes, sessions, report):
    """A client process: holds one call per session through address, says so, then waits for every reply."""
    host, port = address

    retries = 0
    waiting_to_retry = 0

    async def call(i):
        # A busy fault means the service sheds load faster than this generator makes it: try again shortly.
        nonlocal retries, waiting_to_retry
        body = zlib.compress(xmlrpc.client.dumps(({'sessionId': sessions[i], 'systemId': 'bench'},),
                                                 'kelto.updateDrivers').encode())
        while True:
            reply = await exchange(host, port, http_post(host, port, '/xmlsearch/updatedrivers', body),
                                   agent_address(i))
            if BUSY_FAULT not in reply or retries >= len(indexes) * 20:
                return reply
            retries += 1
            waiting_to_retry += 1
            await asyncio.sleep(0.2 + random.random())
            waiting_to_retry -= 1

    async def run():
        calls = []
        for start in range(0, len(indexes), 500):  # in waves, so the listen backlog keeps up
            calls += [asyncio.ensure_future(call(i)) for i in indexes[start:start + 500]]
            await asyncio.sleep(0.05)
        while waiting_to_retry:
            await asyncio.sleep(0.2)
        await asyncio.sleep(2)
        # What the calls that were not held got instead, so a shortfall explains itself.
        early = collections.Counter(
            repr(c.exception() or re.sub(rb'\s+', b' ', c.result()[:200]))[:160] for c in calls if c.done())
        report.put(('held', sum(not c.done() for c in calls), early, retries))
        replies = await asyncio.gather(*calls, return_exceptions=True)
        report.put(('answered', sum(1 for r in replies if isinstance(r, bytes) and b'<name>url</name>' in r)))

    asyncio.run(run())


async def measure(name, front_doors, services, extra_processes, held, args, check_body):
    """front_doors: (host, port) the agents use; services: (name, proc, base) of kelto-service processes."""
    host, port = front_doors[0]
    started = time.time()
    small = inventory_call(1, args.infs)
    gate = asyncio.Semaphore(64)

    async def new_session(i):
        door = front_doors[i % len(front_doors)]
        async with gate:
            reply = await exchange(door[0], door[1], http_post(door[0], door[1], '/xmlsearch/checkdrivers', small),
                                   agent_address(i))
        return re.search(rb'<string>([0-9a-f]{32})</string>', reply).group(1).decode()

    sessions = await asyncio.gather(*(new_session(i) for i in range(held)))
    made = time.time() - started

    report = SPAWN.Queue()
    clients = []
    for d, door in enumerate(front_doors):
        process = SPAWN.Process(target=hold_calls, args=(
            door, list(range(d, held, len(front_doors))), sessions, report))
        process.start()
        clients.append(process)
    holding = retries = 0
    for _ in clients:
        _, held_here, early, retried = report.get(timeout=1200)
        holding += held_here
        retries += retried
        for what, count in early.most_common(3):
            print('%s: %d calls not held: %s' % (name, count, what))
    memory = [(n, rss_mb(p.pid)) for n, p, _ in services] + [(n, rss_mb(p.pid)) for n, p in extra_processes]

    # Only what the services log from here on is the measured calls.
    logs = [os.path.join(args.root, service_name + '.log') for service_name, _, _ in services]
    offsets = [os.path.getsize(log) for log in logs]
    latencies = []
    for _ in range(args.calls):
        t = time.perf_counter()
        reply = await exchange(host, port, check_body(host, port))
        latencies.append((time.perf_counter() - t) * 1000)
        assert b'sessionId' in reply, reply[:300]
    inside = []
    for log, offset in zip(logs, offsets):
        with open(log) as f:
            f.seek(offset)
            inside += [float(m.group(1)) for m in re.finditer(r'checkdrivers" 200 \d+ ([\d.]+)ms', f.read())]

    form = urllib.parse.urlencode([('offer', '0'), ('action', 'install')]).encode()
    t = time.perf_counter()

    async def select(i):
        door = front_doors[i % len(front_doors)]
        async with gate:
            await exchange(door[0], door[1], b'POST /driversearch/id/%s HTTP/1.0\r\nConnection: close\r\n'
                           b'Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n'
                           % (sessions[i].encode(), len(form)) + form, agent_address(i))

    await asyncio.gather(*(select(i) for i in range(held)))
    answered = sum(report.get(timeout=600)[1] for _ in clients)
    selected = time.perf_counter() - t
    for process in clients:
        process.join(60)
    return {'name': name, 'held': held, 'holding': holding, 'retries': retries, 'answered': answered, 'sessions_s': made,
            'select_s': selected, 'memory': memory, 'latencies': latencies, 'inside': inside}


def print_side_by_side(results, args):
    rows = [
        ('calls held at once', lambda r: '%d of %d' % (r['holding'], r['held'])),
        ('  busy faults retried on the way', lambda r: '%d' % r['retries']),
        ('sessions made (s)', lambda r: '%.1f' % r['sessions_s']),
        ('checkDrivers p50 (ms)', lambda r: '%.1f' % percentile(r['latencies'], 0.5)),
        ('checkDrivers p99 (ms)', lambda r: '%.1f' % percentile(r['latencies'], 0.99)),
        ('  inside the service p99 (ms)', lambda r: '%.1f' % percentile(r['inside'], 0.99)),
        ('choices posted, all answered (s)', lambda r: '%.1f' % r['select_s']),
        ('held calls answered', lambda r: '%d of %d' % (r['answered'], r['held'])),
        ('resident memory (MB)', lambda r: ', '.join('%s %.0f' % m for m in r['memory'])),
    ]
    print('\n%d-device kelto.checkDrivers against %d INFs, %d calls while the calls are held' % (
        args.devices, args.infs, args.calls))
    width = max(len(r[0]) for r in rows) + 2
    print(''.ljust(width) + ' | '.join(r['name'].ljust(34) for r in results))
    for label, cell in rows:
        print(label.ljust(width) + ' | '.join(cell(r).ljust(34) for r in results))


async def run(args, limit):
    started = time.time()
    build_catalogue(os.path.join(args.root, 'catalogue'), args.infs)
    print('catalogue: %d INF files built in %.1f s' % (args.infs, time.time() - started))
    check = inventory_call(args.devices, args.infs)
    results = []

    # The cluster.
    with PostgresCluster(['max_connections=300']) as postgres:
        database = postgres.create_database('kelto')
        per_door = limit // 2 - SPARE  # HAProxy: a descriptor for the agent's side and one for the instance's
        doors = max(1, -(-args.held // per_door))
        door_ports = [free_port() for _ in range(doors)]
        services = []
        for i in range(args.instances):
            name = 'instance%d' % (i + 1)
            proc, base = start_service(args.binary, args.root, name, [
                '--database', database, '--public-url', 'http://127.0.0.1:%d' % door_ports[0],
                '--trusted-proxy', '127.0.0.1', '--threads', str(args.threads)])
            services.append((name, proc, base))
        print('cluster: %d instances on PostgreSQL, %d HAProxy processes in front, ready in %.1f s' % (
            args.instances, doors, time.time() - started))
        balancers = [HaproxyProcess([urllib.parse.urlsplit(b).port for _, _, b in services], port=p,
                                    maxconn=per_door).start() for p in door_ports]
        try:
            results.append(await measure(
                '%d instances, PostgreSQL, HAProxy' % args.instances, [('127.0.0.1', p) for p in door_ports], services,
                [('haproxy%d' % (i + 1), b.proc) for i, b in enumerate(balancers)], args.held, args,
                lambda h, p: http_post(h, p, '/xmlsearch/checkdrivers', check)))
        finally:
            for b in balancers:
                b.stop()
            for _, proc, _ in services:
                proc.terminate()
                proc.wait(30)

    # One instance on its SQLite file, as many held calls as one process may have.
    single_held = min(args.held, limit - 256 - SPARE)
    proc, base = start_service(args.binary, args.root, 'sqlite', ['--threads', str(args.threads)])
    try:
        address = urllib.parse.urlsplit(base)
        results.append(await measure(
            'one instance, SQLite', [(address.hostname, address.port)] * 2, [('sqlite', proc, base)], [], single_held,
            args, lambda h, p: http_post(h, p, '/xmlsearch/checkdrivers', check)))
    finally:
        proc.terminate()
        proc.wait(30)

    print_side_by_side(results, args)
    if single_held < args.held:
        print('(one process may open %d descriptors here: the single instance held %d calls, not %d)' % (
            limit, single_held, args.held))
    return 0 if all(r['answered'] == r['held'] == r['holding'] for r in results) else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--binary', required=True)
    parser.add_argument('--held', type=int, default=30000)
    parser.add_argument('--instances', type=int, default=3)
    parser.add_argument('--infs', type=int, default=10000)
    parser.add_argument('--devices', type=int, default=300)
    parser.add_argument('--calls', type=int, default=300)
    parser.add_argument('--threads', type=int, default=2)
    args = parser.parse_args()
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    args.root = tempfile.mkdtemp(prefix='kelto-cluster-bench-')
    try:
        sys.exit(asyncio.run(run(args, hard)))
    finally:
        shutil.rmtree(args.root, ignore_errors=True)


if __name__ == '__main__':
    main()
