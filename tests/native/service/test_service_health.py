"""/readyz against a PostgreSQL database an instance loses and finds again, and HAProxy with the sample configuration
taking that instance out of the balance while it cannot serve, then back."""
import os
import re
import shutil
import tempfile
import time
import unittest
import urllib.parse

from kelto_harness.cluster_support import CuttableRelay, HaproxyProcess
from kelto_harness.pg_cluster import PostgresCluster, free_port
from kelto_harness.service import ACME_DEVICE, ServiceProcess, build_catalogue, get, inventory, loads, rpc, wait_until

# HAProxy's check every 2 s, 2 failures to take a server out and 2 successes to take it back, as the sample has it.
BALANCER_SECONDS = 15


# The test asks from an address of its own, so the balancer's checks (from 127.0.0.1) can be told apart.
ASKER = '127.0.0.9'


def balancer_checks(instance, status):
    return [line for line in instance.log if re.match(r'\S+ 127\.0\.0\.1:\d+ "GET /readyz" %d ' % status, line)]


def ask(base, path):
    return get(base + path, source=ASKER)


def served_calls(instance):
    return sum('kelto.checkDrivers' in line for line in instance.log)


class Readiness(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix='kelto-health-')
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        build_catalogue(os.path.join(cls.root, 'catalogue'))
        cls.postgres = PostgresCluster()
        cls.addClassCleanup(cls.postgres.stop)
        database = cls.postgres.start().create_database('kelto')
        # Instance A reaches the database through a relay the tests cut; B directly.
        cls.relay = CuttableRelay(cls.postgres.port)
        cls.addClassCleanup(cls.relay.cut)
        cls.public = 'http://127.0.0.1:%d' % free_port()
        common = ['--public-url', cls.public, '--trusted-proxy', '127.0.0.1']
        cls.a = ServiceProcess(cls.root, extra=common + ['--database', cls.postgres.uri('kelto', cls.relay.port)])
        cls.b = ServiceProcess(cls.root, extra=common + ['--database', database])
        for instance in (cls.a, cls.b):
            cls.addClassCleanup(instance.stop)
            instance.start()
        cls.haproxy = HaproxyProcess([urllib.parse.urlsplit(i.base).port for i in (cls.a, cls.b)],
                                     port=urllib.parse.urlsplit(cls.public).port)
        cls.addClassCleanup(cls.haproxy.stop)
        cls.haproxy.start()

    def check_drivers(self, base):
        status, body = rpc(base, '/xmlsearch/checkdrivers', 'kelto.checkDrivers', inventory([ACME_DEVICE]))
        self.assertEqual(status, 200, body)
        return loads(body)['sessionId']  # a fault raises here

    def test_an_instance_without_its_database_is_not_ready_and_the_balancer_sends_its_calls_elsewhere(self):
        # Both serve while both are ready.
        for _ in range(6):
            self.check_drivers(self.haproxy.base)
        self.assertTrue(served_calls(self.a) and served_calls(self.b), 'the balancer spreads the calls')

        failed_checks = len(balancer_checks(self.a, 503))
        self.relay.cut()
        try:
            self.assertTrue(wait_until(lambda: ask(self.a.base, '/readyz')[0] == 503))
            self.assertEqual(ask(self.a.base, '/readyz'), (503, b'not ready: storage unreachable\n'))
            self.assertEqual(ask(self.a.base, '/healthz'), (200, b'ok\n'))  # alive all the same
            self.assertEqual(ask(self.b.base, '/readyz'), (200, b'ok\n'))
            # Why goes to the log, once, not to whoever asks.
            self.assertEqual(len([line for line in self.a.log if 'not ready: storage unreachable: ' in line]), 1)
            # The balancer's own checks fail twice, and it stops sending A anything.
            self.assertTrue(wait_until(lambda: len(balancer_checks(self.a, 503)) >= failed_checks + 2,
                                       BALANCER_SECONDS))
            time.sleep(0.5)
            on_a = served_calls(self.a)
            for _ in range(6):
                self.check_drivers(self.haproxy.base)
            self.assertEqual(served_calls(self.a), on_a, 'a call went to the instance that is not ready')
        finally:
            self.relay.restore()

        self.assertTrue(wait_until(lambda: ask(self.a.base, '/readyz') == (200, b'ok\n'), 15))
        self.assertTrue(any('ready: storage reachable' in line for line in self.a.log))
        # Once its checks pass again, A gets calls again.
        ready_checks = len(balancer_checks(self.a, 200))
        self.assertTrue(wait_until(lambda: len(balancer_checks(self.a, 200)) >= ready_checks + 2, BALANCER_SECONDS))
        on_a = served_calls(self.a)
        for _ in range(6):
            self.check_drivers(self.haproxy.base)
        self.assertGreater(served_calls(self.a), on_a)


if __name__ == '__main__':
    unittest.main(verbosity=2)
