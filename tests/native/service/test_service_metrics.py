"""/metrics on the service's own metrics address, read with prometheus_client's parser of the text format after a few
real calls, and the health checks beside it and on the agents' port."""
import http.client
import os
import signal
import subprocess
import time
import unittest
import urllib.parse
import xmlrpc.client
import zlib

from prometheus_client.parser import text_string_to_metric_families

from kelto_harness.pg_cluster import free_port
from kelto_harness.service import (ACME_DEVICE, BACKEND, HeldCall, ServiceTestCase, get, inventory, loads, post, rpc,
                                   service_binary, service_database, stored_rows, submit, wait_until)

CHECK_DRIVERS = 'kelto.checkDrivers'
UPDATE_DRIVERS = 'kelto.updateDrivers'


def install_result(url, hardware_id, outcome):
    return {'packageUrl': url, 'packageSha256': 'ab' * 32, 'hardwareId': hardware_id, 'infPath': 'x64\\acmenet.inf',
            'outcome': outcome, 'windowsError': 0, 'restartNeeded': False, 'reason': '', 'device': 'Acme'}


class Metrics(ServiceTestCase):
    metrics_port = free_port()
    extra = ('--metrics-listen', '127.0.0.1:%d' % metrics_port)

    def metrics_base(self):
        return 'http://127.0.0.1:%d' % self.metrics_port

    def scrape(self):
        """The samples of one scrape by (name, sorted labels)."""
        connection = http.client.HTTPConnection('127.0.0.1', self.metrics_port, timeout=10)
        try:
            connection.request('GET', '/metrics')
            response = connection.getresponse()
            body = response.read().decode('utf-8')
            self.assertEqual(response.status, 200)
            self.assertEqual(response.getheader('Content-Type'), 'text/plain; version=0.0.4; charset=utf-8')
        finally:
            connection.close()
        samples = {}
        for family in text_string_to_metric_families(body):
            for sample in family.samples:
                samples[(sample.name, tuple(sorted(sample.labels.items())))] = sample.value
        return samples

    @staticmethod
    def calls(samples, method, result):
        return samples[('kelto_calls_total', (('method', method), ('result', result)))]

    def test_calls_holds_results_and_packages_are_counted(self):
        before = self.scrape()
        ok = rpc(self.base, '/xmlsearch/checkdrivers', CHECK_DRIVERS, inventory([ACME_DEVICE]))
        session = loads(ok[1])['sessionId']
        # One parameter that is not a struct, and a session nobody opened.
        bad = zlib.compress(xmlrpc.client.dumps(([1],), CHECK_DRIVERS).encode())
        post(self.base + '/xmlsearch/checkdrivers', bad, {'Content-Encoding': 'deflate'})
        rpc(self.base, '/xmlsearch/updatedrivers', UPDATE_DRIVERS, {'sessionId': 'A' * 32, 'systemId': 'X'})
        held = HeldCall(self.base, session)
        held.start()
        self.assertTrue(wait_until(lambda: self.scrape()[('kelto_held_calls', ())] == 1))
        during = self.scrape()
        self.assertGreaterEqual(during[('kelto_open_connections', ())], 1)

        [(ordinal, url, hardware_id)] = stored_rows(
            self.root, 'SELECT ordinal, url, matching_device_id FROM offers WHERE session_id = ? AND package = ?',
            (session, 'acme net.zip'))
        self.assertEqual(submit(self.base, session, 'install', [int(ordinal)])[0], 200)
        held.join(10)
        status, body = rpc(self.base, '/xmlsearch/reportresults', 'kelto.reportResults',
                           {'sessionId': session, 'systemId': '{0A1B}', 'operation': 'install',
                            'results': [install_result(self.base + url.decode(), hardware_id.decode(), 'installed'),
                                        install_result('', 'PCI\\OTHER', 'tool-refused')]})
        self.assertEqual(status, 200, body)

        after = self.scrape()
        grew = {(method, result): self.calls(after, method, result) - self.calls(before, method, result)
                for method, result in [(CHECK_DRIVERS, 'ok'), (CHECK_DRIVERS, 'bad_params'), (UPDATE_DRIVERS, 'held'),
                                       (UPDATE_DRIVERS, 'unknown_session'), ('kelto.reportResults', 'ok'),
                                       (CHECK_DRIVERS, 'busy')]}
        self.assertEqual(grew, {(CHECK_DRIVERS, 'ok'): 1, (CHECK_DRIVERS, 'bad_params'): 1, (UPDATE_DRIVERS, 'held'): 1,
                                (UPDATE_DRIVERS, 'unknown_session'): 1, ('kelto.reportResults', 'ok'): 1,
                                (CHECK_DRIVERS, 'busy'): 0})
        self.assertEqual(after[('kelto_held_calls', ())], 0)
        self.assertEqual(after[('kelto_worker_queue_calls', ())], 0)
        for outcome, count in (('installed', 1), ('not_counted', 1), ('failed', 0), ('rolled_back', 0)):
            key = ('kelto_install_results_total', (('outcome', outcome),))
            self.assertEqual(after[key] - before[key], count, outcome)

        # Each method's histogram counts what its counters count, in buckets that only grow.
        counted = sum(v for (name, labels), v in after.items()
                      if name == 'kelto_calls_total' and ('method', CHECK_DRIVERS) in labels)
        method = (('method', CHECK_DRIVERS),)
        self.assertEqual(after[('kelto_call_duration_seconds_count', method)], counted)
        buckets = sorted((float(dict(labels)['le']), v) for (name, labels), v in after.items()
                         if name == 'kelto_call_duration_seconds_bucket' and ('method', CHECK_DRIVERS) in labels)
        self.assertEqual(buckets[-1], (float('inf'), counted))
        self.assertEqual([v for _, v in buckets], sorted(v for _, v in buckets))
        self.assertGreater(after[('kelto_call_duration_seconds_sum', method)], 0)

    def test_packages_by_state_follow_the_storage(self):
        def states():
            samples = self.scrape()
            return {state: samples[('kelto_packages', (('state', state),))] for state in ('ok', 'paused')}
        self.assertEqual(states(), {'ok': 2, 'paused': 0})
        self.assertEqual(self.package_command('pause', 'generic.cab').returncode, 0)
        try:
            self.assertEqual(states(), {'ok': 1, 'paused': 1})
        finally:
            self.package_command('resume', 'generic.cab')
        self.assertEqual(states(), {'ok': 2, 'paused': 0})

    def test_catalogue_reloads_are_counted(self):
        key = ('kelto_catalogue_reloads_total', (('result', 'ok'),))
        before = self.scrape()[key]
        self.service.proc.send_signal(signal.SIGHUP)
        self.assertTrue(wait_until(lambda: self.scrape()[key] == before + 1))
        self.assertEqual(self.scrape()[('kelto_catalogue_reloads_total', (('result', 'failed'),))], 0)

    def test_the_pool_is_shown_for_postgresql_only(self):
        samples = self.scrape()
        pool = {dict(labels)['state']: v for (name, labels), v in samples.items()
                if name == 'kelto_storage_pool_connections'}
        if BACKEND == 'postgresql':
            self.assertEqual(set(pool), {'in_use', 'idle'})
            self.assertGreaterEqual(samples[('kelto_storage_pool_max_connections', ())], sum(pool.values()))
            self.assertGreaterEqual(sum(pool.values()), 1)
        else:
            self.assertEqual(pool, {})

    def test_metrics_only_on_their_own_address_and_health_on_both(self):
        self.assertEqual(get(self.base + '/metrics')[0], 404)
        for base in (self.base, self.metrics_base()):
            for path in ('/healthz', '/readyz'):
                self.assertEqual(get(base + path), (200, b'ok\n'), base + path)
        self.assertEqual(post(self.metrics_base() + '/metrics', b'')[0], 405)
        self.assertEqual(get(self.metrics_base() + '/driversearch/id/x')[0], 404)

    def package_command(self, *words):
        args = [service_binary(), 'package'] + list(words) + ['--data-dir', os.path.join(self.root, 'data'),
                                                              '--catalogue', os.path.join(self.root, 'catalogue')]
        database = service_database(self.root)
        if database:
            args += ['--database', database]
        return subprocess.run(args, capture_output=True, text=True, timeout=60)


if __name__ == '__main__':
    unittest.main(verbosity=2)
