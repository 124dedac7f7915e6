"""Several kelto-service instances on one PostgreSQL database behind HAProxy: a held call is answered wherever the
choice is posted, also when its instance lost the database for a while, and an instance told to stop lets its held
calls go while the others serve on."""
import os
import shutil
import signal
import tempfile
import time
import unittest
import urllib.parse

from kelto_harness.cluster_support import CuttableRelay, HaproxyProcess
from kelto_harness.pg_cluster import PostgresCluster, free_port
from kelto_harness.service import (ACME_DEVICE, FAST_DEVICE, GENERIC_DEVICE, HeldCall, ServiceProcess, build_catalogue,
                                   fault_of, get, inventory, loads, rpc, submit, wait_until)


class Cluster(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Cleanups run also when a later step of the set-up fails.
        cls.root = tempfile.mkdtemp(prefix='kelto-cluster-')
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        build_catalogue(os.path.join(cls.root, 'catalogue'))
        cls.postgres = PostgresCluster()
        cls.addClassCleanup(cls.postgres.stop)
        database = cls.postgres.start().create_database('kelto')
        # Instance A reaches the database through a relay the tests can cut.
        cls.relay = CuttableRelay(cls.postgres.port)
        cls.addClassCleanup(cls.relay.cut)
        cls.public = 'http://127.0.0.1:%d' % free_port()
        common = ['--public-url', cls.public, '--trusted-proxy', '127.0.0.1']
        cls.a = ServiceProcess(cls.root, extra=common + ['--database', cls.postgres.uri('kelto', cls.relay.port)])
        cls.b = ServiceProcess(cls.root, extra=common + ['--database', database])
        cls.c = ServiceProcess(cls.root, extra=common + ['--database', database])
        cls.instances = [cls.a, cls.b, cls.c]
        for instance in cls.instances:
            cls.addClassCleanup(instance.stop)
            instance.start()
        cls.haproxy = HaproxyProcess([urllib.parse.urlsplit(i.base).port for i in cls.instances],
                                     port=urllib.parse.urlsplit(cls.public).port)
        cls.addClassCleanup(cls.haproxy.stop)
        cls.haproxy.start()

    def check_drivers(self, base, devices=(ACME_DEVICE, FAST_DEVICE)):
        status, body = rpc(base, '/xmlsearch/checkdrivers', 'kelto.checkDrivers', inventory(list(devices)))
        self.assertEqual(status, 200, body)
        return loads(body)['sessionId']

    def hold(self, base, session):
        held = HeldCall(base, session)
        held.start()
        time.sleep(0.3)
        self.assertTrue(held.is_alive(), 'the call must wait for the choice')
        return held

    def assert_files(self, held, device_ids, seconds=10):
        held.join(seconds)
        self.assertFalse(held.is_alive(), 'the held call was not answered')
        self.assertEqual(held.status, 200)
        files = loads(held.body)['files']
        self.assertEqual([f['matchingDeviceId'] for f in files], device_ids)
        for f in files:
            self.assertTrue(f['url'].startswith(self.public + '/packages/'), f['url'])

    def test_a_call_held_on_one_instance_is_answered_by_a_choice_posted_to_another(self):
        session = self.check_drivers(self.b.base)
        held = self.hold(self.c.base, session)
        self.assertEqual(submit(self.b.base, session, 'install', [1])[0], 200)
        self.assert_files(held, ['PCI\\VEN_1234&DEV_0002&SUBSYS_00011234'])
        # Every instance knows the decision.
        for instance in self.instances:
            self.assertIn('1 driver', get(instance.base + '/driversearch/id/' + session)[1].decode())

    def test_a_newer_call_on_another_instance_ends_the_older_hold_at_once(self):
        session = self.check_drivers(self.b.base)
        older = self.hold(self.c.base, session)
        newer = self.hold(self.b.base, session)
        older.join(5)  # the hold time-out is 15 minutes: only the takeover ends it this soon
        self.assertFalse(older.is_alive(), 'the older call still waits')
        self.assertEqual((older.status, older.body), (200, b''))  # the agent's "stopped waiting"
        self.assertTrue(wait_until(lambda: any('replaced by a newer call' in line for line in self.c.log)))
        self.assertEqual(submit(self.b.base, session, 'install', [1])[0], 200)
        self.assert_files(newer, ['PCI\\VEN_1234&DEV_0002&SUBSYS_00011234'])

    def test_whole_runs_through_the_load_balancer(self):
        sessions = [self.check_drivers(self.haproxy.base, [GENERIC_DEVICE]) for _ in range(6)]
        held = [self.hold(self.haproxy.base, session) for session in sessions]
        for session in sessions:
            self.assertEqual(submit(self.haproxy.base, session, 'install', [0])[0], 200)
        for h in held:
            self.assert_files(h, ['PCI\\VEN_1234&DEV_0001&REV_99'])
        served = [i for i in self.instances if any('kelto.checkDrivers' in line for line in i.log)]
        self.assertGreaterEqual(len(served), 2, 'the balancer spreads the calls')

    def test_a_choice_made_while_the_holding_instance_has_lost_its_database_still_reaches_it(self):
        session = self.check_drivers(self.b.base)
        held = self.hold(self.a.base, session)
        self.relay.cut()
        try:
            self.assertTrue(wait_until(lambda: any('connection lost' in line for line in self.a.log)))
            self.assertEqual(submit(self.b.base, session, 'install', [0, 1])[0], 200)
            time.sleep(1)
            self.assertTrue(held.is_alive(), 'A cannot have heard of the choice')
        finally:
            self.relay.restore()
        self.assert_files(held, ['PCI\\VEN_1234&DEV_0001', 'PCI\\VEN_1234&DEV_0002&SUBSYS_00011234'], seconds=15)
        self.assertTrue(any('decision notifications: connected again' in line for line in self.a.log))
        # A's own connections to the database came back as well.
        self.assertEqual(get(self.a.base + '/driversearch/id/' + session)[0], 200)


class ProxiedAddresses(unittest.TestCase):
    def test_limits_count_the_agent_a_trusted_balancer_names_not_the_balancer(self):
        root = tempfile.mkdtemp(prefix='kelto-cluster-proxied-')
        try:
            build_catalogue(os.path.join(root, 'catalogue'))
            port = free_port()
            extra = ['--public-url', 'http://127.0.0.1:%d' % port, '--max-held-per-peer', '1']
            for trusted, second_host_held in ((['--trusted-proxy', '127.0.0.1'], True), ([], False)):
                with ServiceProcess(root, extra=extra + trusted) as service:
                    haproxy = HaproxyProcess([urllib.parse.urlsplit(service.base).port], port=port).start()
                    try:
                        sessions = [loads(rpc(haproxy.base, '/xmlsearch/checkdrivers', 'kelto.checkDrivers',
                                              inventory([ACME_DEVICE]))[1])['sessionId'] for _ in range(3)]
                        first = HeldCall(haproxy.base, sessions[0], source='127.0.0.2')
                        first.start()
                        time.sleep(0.3)
                        second_host = HeldCall(haproxy.base, sessions[1], source='127.0.0.3')
                        second_host.start()
                        same_host = HeldCall(haproxy.base, sessions[2], source='127.0.0.2')
                        same_host.start()
                        time.sleep(0.5)
                        self.assertFalse(same_host.is_alive(), 'one held call per address')
                        self.assertIn(b'already holds 1 waiting', same_host.body)
                        self.assertEqual(second_host.is_alive(), second_host_held, trusted)
                        for session in sessions:
                            submit(haproxy.base, session, 'cancel')
                        for held in (first, second_host):
                            held.join(10)
                    finally:
                        haproxy.stop()
        finally:
            shutil.rmtree(root, ignore_errors=True)


class HeldCallCaps(unittest.TestCase):
    def test_an_address_holds_its_share_of_calls_in_the_whole_cluster(self):
        root = tempfile.mkdtemp(prefix='kelto-cluster-caps-')
        try:
            build_catalogue(os.path.join(root, 'catalogue'))
            with PostgresCluster() as postgres:
                extra = ['--database', postgres.create_database('kelto'), '--max-held-per-peer', '1']
                with ServiceProcess(root, extra=extra) as a, ServiceProcess(root, extra=extra) as b:
                    sessions = [loads(rpc(a.base, '/xmlsearch/checkdrivers', 'kelto.checkDrivers',
                                          inventory([ACME_DEVICE]))[1])['sessionId'] for _ in range(2)]
                    first = HeldCall(a.base, sessions[0], source='127.0.0.5')
                    first.start()
                    time.sleep(0.3)
                    self.assertTrue(first.is_alive())
                    status, body = rpc(b.base, '/xmlsearch/updatedrivers', 'kelto.updateDrivers',
                                       {'sessionId': sessions[1], 'systemId': 'X'}, source='127.0.0.5')
                    self.assertEqual(fault_of(body), (7, 'Your address already holds 1 waiting kelto.updateDrivers '
                                                         'calls, the most this service allows; finish a driver '
                                                         'selection first'))
                    other_host = HeldCall(b.base, sessions[1], source='127.0.0.6')
                    other_host.start()
                    time.sleep(0.3)
                    self.assertTrue(other_host.is_alive(), 'another address is not held back')
                    # Once the first call is answered, its address may hold another anywhere.
                    submit(b.base, sessions[0], 'cancel')
                    first.join(10)
                    self.assertEqual(loads(first.body), {'files': []})
                    second = HeldCall(b.base, sessions[1], source='127.0.0.5')
                    second.start()
                    time.sleep(0.3)
                    self.assertTrue(second.is_alive(), second.body)
                    other_host.join(10)
                    self.assertEqual(other_host.body, b'')  # replaced by the newer call for its session
                    submit(a.base, sessions[1], 'cancel')
                    second.join(10)
        finally:
            shutil.rmtree(root, ignore_errors=True)


class Stop(unittest.TestCase):
    def test_an_instance_told_to_stop_lets_its_held_calls_go_and_the_others_serve_on(self):
        root = tempfile.mkdtemp(prefix='kelto-cluster-stop-')
        try:
            build_catalogue(os.path.join(root, 'catalogue'))
            with PostgresCluster() as postgres:
                database = postgres.create_database('kelto')
                port = free_port()
                extra = ['--database', database, '--public-url', 'http://127.0.0.1:%d' % port,
                         '--trusted-proxy', '127.0.0.1', '--stop-timeout', '5']
                with ServiceProcess(root, extra=extra) as stopping, ServiceProcess(root, extra=extra) as staying:
                    haproxy = HaproxyProcess([urllib.parse.urlsplit(s.base).port for s in (stopping, staying)],
                                             port=port).start()
                    try:
                        sessions = [self.check_drivers(haproxy.base) for _ in range(2)]
                        held = [HeldCall(stopping.base, s) for s in sessions]
                        for h in held:
                            h.start()
                        time.sleep(0.3)
                        started = time.time()
                        stopping.proc.send_signal(signal.SIGTERM)
                        for h in held:
                            h.join(5)
                            self.assertEqual((h.status, h.body), (200, b''))  # the agent's "stopped waiting"
                        self.assertLess(time.time() - started, 2)
                        self.assertEqual(stopping.proc.wait(10), 0)
                        self.assertLess(time.time() - started, 5)
                        self.assertTrue(any('2 held calls let go' in line for line in stopping.log))
                        # Nothing stored is lost: the sessions are decided and answered through the balancer.
                        for _ in range(5):
                            self.check_drivers(haproxy.base)
                        retry = HeldCall(haproxy.base, sessions[0])
                        retry.start()
                        time.sleep(0.3)
                        self.assertEqual(submit(haproxy.base, sessions[0], 'install', [0])[0], 200)
                        retry.join(10)
                        self.assertEqual([f['matchingDeviceId'] for f in loads(retry.body)['files']],
                                         ['PCI\\VEN_1234&DEV_0001'])
                    finally:
                        haproxy.stop()
        finally:
            shutil.rmtree(root, ignore_errors=True)

    def check_drivers(self, base):
        status, body = rpc(base, '/xmlsearch/checkdrivers', 'kelto.checkDrivers', inventory([ACME_DEVICE]))
        self.assertEqual(status, 200, body)
        return loads(body)['sessionId']


if __name__ == '__main__':
    unittest.main(verbosity=2)
