"""kelto-service as the agent and a browser see it: Python's own XML-RPC client as the independent peer."""
import os
import re
import shutil
import socket
import sqlite3
import tempfile
import time
import unittest
import urllib.parse
import xmlrpc.client
import zlib

from kelto_harness.service import (ServiceTestCase, ACME_DEVICE, BACKEND, FAST_DEVICE, GENERIC_DEVICE, UNKNOWN_DEVICE,
                                   HeldCall, ServiceProcess, build_catalogue, build_releases, call_body, fault_of, get,
                                   inventory, loads, os_info, post, rpc, stored_rows, submit)


class ServiceTest(ServiceTestCase):
    def check_drivers(self, devices, os_version='W7x64', os_info=None):
        status, body = rpc(self.base, '/xmlsearch/checkdrivers', 'kelto.checkDrivers',
                           inventory(devices, os_version, os_info=os_info))
        self.assertEqual(status, 200)
        self.assertRegex(body.decode(), r'<name>sessionId</name><value><string>[0-9a-f]{32}</string></value>')
        return loads(body)['sessionId']


class VersionCalls(ServiceTest):
    def test_check_compatibility_answers_the_release_versions_as_i4(self):
        status, body = rpc(self.base, '/xmlsearch/checkcompatibility', 'kelto.checkCompatibility',
                           {'sessionId': None, 'systemId': 'X', 'protocolVersion': 65549, 'softwareVersion': 65536})
        self.assertEqual(status, 200)
        text = body.decode()
        for name, value in (('minProtocolVersion', 65549), ('minSoftwareVersion', 65536), ('softwareVersion', 65537)):
            self.assertIn('<name>%s</name><value><i4>%d</i4></value>' % (name, value), text)
        self.assertEqual(loads(body), {'minProtocolVersion': 65549, 'minSoftwareVersion': 65536, 'softwareVersion': 65537})

    def test_update_software_lists_the_executable_and_its_signature_by_address(self):
        status, body = rpc(self.base, '/xmlsearch/updatesoftware', 'kelto.updateSoftware', {'sessionId': None, 'systemId': 'X'})
        self.assertEqual(status, 200)
        files = loads(body)['files']
        self.assertEqual(list(files), ['KeltoAgent.exe', 'KeltoAgent.exe.sig'])
        self.assertEqual(files['KeltoAgent.exe'], self.base + '/releases/KeltoAgent.exe')
        self.assertEqual(get(files['KeltoAgent.exe']), (200, b'MZ new agent'))
        self.assertEqual(get(files['KeltoAgent.exe.sig']), (200, b'detached signature'))
        self.assertEqual(get(self.base + '/releases/release.conf')[0], 404)  # only listed files are served
        self.assertEqual(get(self.base + '/releases/..%2Frelease.conf')[0], 404)


class DriverSession(ServiceTest):
    def test_selection_answers_the_held_call_with_exactly_the_chosen_packages(self):
        session = self.check_drivers([ACME_DEVICE, UNKNOWN_DEVICE, FAST_DEVICE, GENERIC_DEVICE])
        status, page = get(self.base + '/driversearch/id/' + session)
        self.assertEqual(status, 200)
        page = page.decode()
        self.assertIn('Acme &lt;Gigabit&gt; &amp; &quot;Co&quot;', page)  # device texts are escaped
        self.assertNotIn('Mystery', page)  # nothing in the catalogue for it
        self.assertEqual(re.findall(r'name="offer" value="(\d+)"', page), ['0', '1', '2'])
        self.assertIn('Acme Gigabit Adapter (Windows 7 x64)', page)
        self.assertIn('<span class="rank">NTamd64.6.1, rank 0x0001, recommended</span>', page)
        self.assertIn('<span class="rank">NTamd64, rank 0x0000, recommended</span>', page)  # the generic cab

        held = HeldCall(self.base, session)
        held.start()
        time.sleep(0.3)
        self.assertTrue(held.is_alive(), 'updateDrivers must wait for the selection')
        status, done = submit(self.base, session, 'install', [0, 2])
        self.assertEqual(status, 200)
        self.assertIn('2 drivers', done.decode())
        held.join(10)
        self.assertEqual(held.status, 200)
        text = held.body.decode()
        self.assertRegex(text, r'<name>size</name><value><i4>\d+</i4></value>')
        files = loads(held.body)['files']
        self.assertEqual([f['matchingDeviceId'] for f in files], ['PCI\\VEN_1234&DEV_0001', 'PCI\\VEN_1234&DEV_0001&REV_99'])
        self.assertEqual(files[0]['inf'], ['x64\\acmenet.inf'])
        self.assertEqual(files[1]['inf'], ['generic.inf'])
        self.assertEqual(files[0]['url'], self.base + '/packages/acme%20net.zip')
        for f in files:
            status, content = get(f['url'])
            self.assertEqual((status, len(content)), (200, f['size']))
        with open(os.path.join(self.root, 'catalogue', 'acme net.zip'), 'rb') as original:
            self.assertEqual(get(files[0]['url'])[1], original.read())

        # A later call for the same session gets the same answer at once; a second submit changes nothing.
        self.assertEqual(rpc(self.base, '/xmlsearch/updatedrivers', 'kelto.updateDrivers',
                             {'sessionId': session, 'systemId': 'X'})[1], held.body)
        self.assertEqual(submit(self.base, session, 'cancel')[0], 409)

    def test_cancel_answers_an_empty_files_array(self):
        session = self.check_drivers([ACME_DEVICE])
        held = HeldCall(self.base, session)
        held.start()
        time.sleep(0.2)
        self.assertEqual(submit(self.base, session, 'cancel', [0])[0], 200)
        held.join(10)
        self.assertEqual(loads(held.body), {'files': []})
        self.assertIn('<array><data></data></array>', held.body.decode())

    def test_offers_follow_the_reported_windows(self):
        session = self.check_drivers([ACME_DEVICE], os_version='XP')
        self.assertIn('Acme Gigabit Adapter (32-bit; legacy)', get(self.base + '/driversearch/id/' + session)[1].decode())
        # The true version wins over the short name the agent's manifest makes Windows tell.
        session = self.check_drivers([ACME_DEVICE], os_version='W8x64', os_info=os_info(10, 0, 22631, 'AMD64'))
        self.assertIn('Acme Gigabit Adapter (Windows 7 x64)', get(self.base + '/driversearch/id/' + session)[1].decode())
        session = self.check_drivers([ACME_DEVICE], os_version='W8x64', os_info=os_info(10, 0, 22631, 'arm64'))
        self.assertIn('No newer drivers were found', get(self.base + '/driversearch/id/' + session)[1].decode())
        session = self.check_drivers([ACME_DEVICE], os_version='XP', os_info=None)
        self.assertIn('Acme Gigabit Adapter (32-bit; legacy)', get(self.base + '/driversearch/id/' + session)[1].decode())

    def test_unknown_session_gets_a_clear_page_and_a_fault(self):
        for path in ('/driversearch/id/0123456789abcdef0123456789abcdef', '/driversearch/id/../../etc', '/feedback/id/x'):
            status, page = get(self.base + path)
            self.assertEqual(status, 404, path)
        self.assertIn('does not exist or has expired', page.decode())
        status, body = rpc(self.base, '/xmlsearch/updatedrivers', 'kelto.updateDrivers', {'sessionId': None, 'systemId': 'X'})
        self.assertEqual(fault_of(body)[0], 4)

    def test_many_held_calls_while_check_drivers_still_answers(self):
        sessions = [self.check_drivers([GENERIC_DEVICE]) for _ in range(20)]
        # From many hosts, as in the field: one address sending all at once would meet its queue cap.
        held = [HeldCall(self.base, session, source='127.0.1.%d' % (i + 1)) for i, session in enumerate(sessions)]
        for h in held:
            h.start()
        time.sleep(1)
        started = time.time()
        other = self.check_drivers([ACME_DEVICE, FAST_DEVICE])
        self.assertLess(time.time() - started, 5)
        self.assertEqual(get(self.base + '/driversearch/id/' + other)[0], 200)
        self.assertEqual([(h.status, h.body, h.error) for h in held if not h.is_alive()], [])
        for session in sessions:
            submit(self.base, session, 'install', [0])
        for h in held:
            h.join(20)
        self.assertEqual([len(loads(h.body)['files']) for h in held], [1] * len(held))

    def test_a_newer_call_for_a_session_replaces_the_held_one(self):
        # The older caller may be a connection that died unnoticed: it gets the empty "stopped waiting" reply.
        session = self.check_drivers([ACME_DEVICE])
        first = HeldCall(self.base, session)
        first.start()
        time.sleep(0.3)
        second = HeldCall(self.base, session)
        second.start()
        first.join(10)
        self.assertEqual((first.status, first.body), (200, b''))
        self.assertTrue(second.is_alive())
        submit(self.base, session, 'install', [0])
        second.join(10)
        self.assertEqual(len(loads(second.body)['files']), 1)
        self.assertTrue(any('replaced by a newer call' in line for line in self.service.log))

    def test_a_caller_that_leaves_while_held_is_let_go(self):
        session = self.check_drivers([ACME_DEVICE])
        address = urllib.parse.urlsplit(self.base)
        body = call_body('kelto.updateDrivers', {'sessionId': session, 'systemId': 'X'})
        with socket.create_connection((address.hostname, address.port)) as s:
            s.sendall(b'POST /xmlsearch/updatedrivers HTTP/1.0\r\nContent-Encoding: deflate\r\nContent-Length: %d\r\n\r\n'
                      % len(body) + body)
            time.sleep(0.3)
        deadline = time.time() + 10
        while not any('client left while held' in line for line in self.service.log) and time.time() < deadline:
            time.sleep(0.05)
        self.assertTrue(any('client left while held' in line for line in self.service.log))
        # The session still answers a later caller once the user decides.
        held = HeldCall(self.base, session)
        held.start()
        time.sleep(0.2)
        submit(self.base, session, 'install', [0])
        held.join(10)
        self.assertEqual(len(loads(held.body)['files']), 1)


class MalformedCalls(ServiceTest):
    def test_bad_bodies_get_faults_and_the_service_lives_on(self):
        good = call_body('kelto.checkDrivers', inventory([ACME_DEVICE]))
        deflate = {'Content-Encoding': 'deflate'}
        cases = [
            ('not zlib', b'plain text, not deflated', {'Content-Encoding': 'deflate'}, 1),
            ('truncated zlib', good[:len(good) // 2], {'Content-Encoding': 'deflate'}, 1),
            ('not XML', zlib.compress(b'<methodCall><unclosed>'), {'Content-Encoding': 'deflate'}, 1),
            ('wrong method', call_body('kelto.updateSoftware', {'sessionId': None}), {'Content-Encoding': 'deflate'}, 2),
            ('no hardware', call_body('kelto.checkDrivers', {'sessionId': None}), {'Content-Encoding': 'deflate'}, 3),
            ('unknown encoding', good, {'Content-Encoding': 'br'}, 1),
            ('osInfo without its build', call_body('kelto.checkDrivers', inventory(
                [ACME_DEVICE], os_info=dict(os_info(10, 0, 19045, 'amd64'), buildNumber=None))), deflate, 3),
            ('osInfo not a struct', call_body('kelto.checkDrivers', inventory([ACME_DEVICE], os_info='10.0.19045')),
             deflate, 3),
        ]
        for name, body, headers, code in cases:
            status, reply = post(self.base + '/xmlsearch/checkdrivers', body, headers)
            self.assertEqual(status, 200, name)
            self.assertRegex(reply.decode(), r'<fault><value><struct><member><name>faultCode</name><value><int>\d+</int>'
                                             r'</value></member><member><name>faultString</name><value><string>', name)
            self.assertEqual(fault_of(reply)[0], code, name)
        # An uncompressed call is read as it is.
        status, reply = post(self.base + '/xmlsearch/checkdrivers',
                             xmlrpc.client.dumps((inventory([ACME_DEVICE]),), 'kelto.checkDrivers', allow_none=True).encode())
        self.assertIn('sessionId', loads(reply))


class FeedbackAndCrashReports(ServiceTest):
    def test_feedback_page_takes_a_rating_and_a_comment(self):
        session = self.check_drivers([ACME_DEVICE])
        status, page = get(self.base + '/feedback/id/' + session)
        self.assertEqual(status, 200)
        self.assertIn('name="rating"', page.decode())
        form = {'Content-Type': 'application/x-www-form-urlencoded'}
        status, page = post(self.base + '/feedback/id/' + session, b'comment=no+rating', form)
        self.assertEqual(status, 400)
        status, _ = post(self.base + '/feedback/id/' + session,
                         urllib.parse.urlencode({'rating': '4', 'comment': "It's <fine> & works"}).encode(), form)
        self.assertEqual(status, 200)
        self.assertEqual(stored_rows(self.root, 'SELECT rating, comment FROM feedback WHERE session_id = ?', (session,)),
                         [(4, b"It's <fine> & works")])

    def test_crash_report_is_stored_as_posted(self):
        report = b'Exception: Error 1 - boom\r\n\xfc\xe4 report text'
        status, _ = post(self.base + '/feedback', report, {'Content-Type': 'text/html'})
        self.assertEqual(status, 200)
        self.assertIn((b'text/html', report), stored_rows(self.root, 'SELECT content_type, body FROM crash_reports'))


class HoldTimeout(ServiceTest):
    hold_timeout = 1

    def test_held_call_gets_an_empty_body_when_nobody_chooses(self):
        session = self.check_drivers([ACME_DEVICE])
        started = time.time()
        status, body = rpc(self.base, '/xmlsearch/updatedrivers', 'kelto.updateDrivers', {'sessionId': session, 'systemId': 'X'})
        self.assertEqual((status, body), (200, b''))
        self.assertGreaterEqual(time.time() - started, 0.9)


class Restart(unittest.TestCase):
    def test_sessions_and_selections_survive_a_restart(self):
        root = tempfile.mkdtemp(prefix='kelto-service-restart-')
        try:
            build_catalogue(os.path.join(root, 'catalogue'))
            with ServiceProcess(root) as service:
                status, body = rpc(service.base, '/xmlsearch/checkdrivers', 'kelto.checkDrivers',
                                   inventory([ACME_DEVICE, FAST_DEVICE]))
                session = loads(body)['sessionId']
                submit(service.base, session, 'install', [1])
            with ServiceProcess(root) as service:
                status, body = rpc(service.base, '/xmlsearch/updatedrivers', 'kelto.updateDrivers',
                                   {'sessionId': session, 'systemId': 'X'}, timeout=10)
                files = loads(body)['files']
                self.assertEqual([f['matchingDeviceId'] for f in files], ['PCI\\VEN_1234&DEV_0002&SUBSYS_00011234'])
                self.assertEqual(files[0]['url'], service.base + '/packages/acme%20net.zip')  # the new port
                self.assertIn('1 driver', get(service.base + '/driversearch/id/' + session)[1].decode())
            with ServiceProcess(root, extra=['--session-lifetime', '0']) as service:
                status, body = rpc(service.base, '/xmlsearch/checkdrivers', 'kelto.checkDrivers', inventory([ACME_DEVICE]))
                expired = loads(body)['sessionId']
                self.assertEqual(get(service.base + '/driversearch/id/' + expired)[0], 404)
        finally:
            shutil.rmtree(root, ignore_errors=True)

    def test_a_database_with_a_newer_schema_is_refused_untouched(self):
        root = tempfile.mkdtemp(prefix='kelto-service-newer-')
        try:
            with ServiceProcess(root) as service:
                rpc(service.base, '/xmlsearch/checkdrivers', 'kelto.checkDrivers', inventory([ACME_DEVICE]))
            newer = 'PRAGMA user_version = 99' if BACKEND == 'sqlite' else 'INSERT INTO schema_version VALUES (99)'
            stored_rows(root, newer)
            service = ServiceProcess(root)
            with self.assertRaisesRegex(RuntimeError, 'schema version 99, newer than the \\d+ this kelto-service knows'):
                service.start()
            self.assertEqual(stored_rows(root, 'SELECT COUNT(*) FROM sessions'), [(1,)])
        finally:
            shutil.rmtree(root, ignore_errors=True)


@unittest.skipUnless(BACKEND == 'sqlite', 'an SQLite file written by an older kelto-service')
class SqliteFileUpgrade(unittest.TestCase):
    def test_a_database_from_before_offer_decorations_is_upgraded(self):
        root = tempfile.mkdtemp(prefix='kelto-service-upgrade-')
        try:
            build_catalogue(os.path.join(root, 'catalogue'))
            os.makedirs(os.path.join(root, 'data'))
            db = sqlite3.connect(os.path.join(root, 'data', 'kelto-service.sqlite'))
            db.execute("""CREATE TABLE offers (
                session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE, ordinal INTEGER NOT NULL,
                device TEXT NOT NULL, device_id TEXT NOT NULL, installed_description TEXT NOT NULL,
                installed_provider TEXT NOT NULL, installed_date TEXT NOT NULL, installed_version TEXT NOT NULL,
                installed_rank INTEGER NOT NULL, offered_description TEXT NOT NULL, provider TEXT NOT NULL,
                date TEXT NOT NULL, version TEXT NOT NULL, rank INTEGER NOT NULL, package TEXT NOT NULL,
                url TEXT NOT NULL, size INTEGER NOT NULL, matching_device_id TEXT NOT NULL, inf TEXT NOT NULL,
                recommended INTEGER NOT NULL, selected INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (session_id, ordinal))""")
            db.commit()
            db.close()
            with ServiceProcess(root) as service:
                status, body = rpc(service.base, '/xmlsearch/checkdrivers', 'kelto.checkDrivers', inventory([ACME_DEVICE]))
                page = get(service.base + '/driversearch/id/' + loads(body)['sessionId'])[1].decode()
                self.assertIn('NTamd64.6.1, rank 0x0001', page)
        finally:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    unittest.main(verbosity=2)
