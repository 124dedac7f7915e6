"""kelto-service on a hostile network: each limit loaded past its cap on loopback, with small caps so the loads stay
short. Other loopback addresses (127.0.x.y) stand in for other hosts."""
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import zlib

from kelto_harness.service import (ACME_DEVICE, FAST_DEVICE, UNKNOWN_DEVICE, HeldCall, ServiceProcess, build_catalogue,
                                   call_body, exchange, fault_of, get, inventory, loads, post, rpc, service_binary,
                                   stored_rows, stored_write_lock, submit, wait_until)

FORM = {'Content-Type': 'application/x-www-form-urlencoded'}


class LimitsTest(unittest.TestCase):
    extra = ()
    descriptors = None

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix='kelto-service-limits-')
        build_catalogue(os.path.join(cls.root, 'catalogue'))
        cls.service = ServiceProcess(cls.root, extra=cls.extra, descriptors=cls.descriptors).start()
        cls.base = cls.service.base

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def session(self, devices=(ACME_DEVICE,), source='127.0.0.1'):
        status, body = rpc(self.base, '/xmlsearch/checkdrivers', 'kelto.checkDrivers', inventory(list(devices)),
                           source=source)
        self.assertEqual(status, 200)
        return loads(body)['sessionId']

    def hold(self, sessions, sources):
        """Starts one held call per session from the given addresses and waits until the service holds them all."""
        held = [HeldCall(self.base, s, source=source) for s, source in zip(sessions, sources)]
        for h in held:
            h.start()
        time.sleep(0.5)
        self.assertEqual([(h.status, h.body) for h in held if not h.is_alive()], [])
        return held

    def release(self, sessions, held):
        for s in sessions:
            submit(self.base, s, 'cancel')
        for h in held:
            h.join(10)
        self.assertEqual({loads(h.body)['files'] == [] for h in held}, {True})


class HeldCalls(LimitsTest):
    # 128 descriptors: 96 for connections, and held calls leave a reserve of 100 of them, so 28 may be held in all.
    extra = ('--max-held-per-peer', '3', '--descriptor-reserve', '100')
    descriptors = 128

    def test_one_address_holds_its_share_and_others_still_get_in(self):
        sessions = [self.session() for _ in range(5)]
        held = self.hold(sessions[:3], ['127.0.0.1'] * 3)
        status, body = rpc(self.base, '/xmlsearch/updatedrivers', 'kelto.updateDrivers',
                           {'sessionId': sessions[3], 'systemId': 'X'})
        self.assertEqual(fault_of(body), (7, 'Your address already holds 3 waiting kelto.updateDrivers calls, the most '
                                             'this service allows; finish a driver selection first'))
        # A newer call for a session it already holds replaces that one, so it is not refused.
        replacing = HeldCall(self.base, sessions[0])
        replacing.start()
        held[0].join(10)
        self.assertEqual(held[0].body, b'')
        others = self.hold(sessions[3:], ['127.0.0.2', '127.0.0.2'])
        self.assertEqual(get(self.base + '/')[0], 200)
        self.release(sessions, [replacing] + held[1:] + others)

    def test_held_calls_in_all_leave_the_descriptor_reserve_to_requests(self):
        sessions = [self.session() for _ in range(29)]
        sources = ['127.0.1.%d' % (i // 3 + 1) for i in range(28)]
        held = self.hold(sessions[:28], sources)
        status, body = rpc(self.base, '/xmlsearch/updatedrivers', 'kelto.updateDrivers',
                           {'sessionId': sessions[28], 'systemId': 'X'}, source='127.0.2.1')
        self.assertEqual(fault_of(body), (7, 'The service holds as many waiting calls as it can (28); try again later'))
        # Requests and page loads still get in, many at once.
        results = []
        pages = [threading.Thread(target=lambda: results.append(get(self.base + '/driversearch/id/' + sessions[0])))
                 for _ in range(20)]
        for p in pages:
            p.start()
        for p in pages:
            p.join(10)
        self.assertEqual([status for status, _ in results], [200] * 20)
        self.assertIsNotNone(self.session([FAST_DEVICE]))
        self.release(sessions[:28], held)

    def test_connections_beyond_the_descriptors_are_refused_at_once(self):
        address = urllib.parse.urlsplit(self.base)
        idle = []
        try:
            for i in range(96):
                idle.append(socket.create_connection((address.hostname, address.port), 5,
                                                     ('127.0.3.%d' % (i // 16 + 1), 0)))
            time.sleep(0.3)
            self.assertTrue(exchange(self.base, b'GET / HTTP/1.1\r\n\r\n').startswith(b'HTTP/1.1 503 '))
        finally:
            for s in idle:
                s.close()
        self.assertTrue(wait_until(lambda: get(self.base + '/')[0] == 200))
        self.assertTrue(any("connection refused: the service's connection limit" in line for line in self.service.log))
        self.assertFalse(any('accept failed' in line for line in self.service.log))


class Connections(LimitsTest):
    extra = ('--max-connections-per-peer', '8')

    def test_one_address_gets_its_share_of_connections_and_a_503_beyond(self):
        address = urllib.parse.urlsplit(self.base)
        idle = [socket.create_connection((address.hostname, address.port), 5, ('127.0.0.3', 0)) for _ in range(8)]
        try:
            time.sleep(0.3)
            reply = exchange(self.base, b'GET / HTTP/1.1\r\n\r\n', source='127.0.0.3')
            self.assertTrue(reply.startswith(b'HTTP/1.1 503 Service Unavailable\r\n'), reply)
            self.assertTrue(reply.endswith(b'\r\n\r\nToo many connections\n'), reply)
            self.assertEqual(get(self.base + '/', source='127.0.0.4')[0], 200)
        finally:
            for s in idle:
                s.close()
        self.assertTrue(wait_until(lambda: get(self.base + '/', source='127.0.0.3')[0] == 200))
        self.assertTrue(any('connection refused: too many connections from 127.0.0.3' in line
                            for line in self.service.log))


class CrashReports(LimitsTest):
    extra = ('--max-crash-report', '4096', '--crash-reports-per-hour', '3', '--retention-size', '20000')

    def post_report(self, body, source):
        return post(self.base + '/feedback', body, {'Content-Type': 'text/html'}, source=source)

    def test_a_report_beyond_the_size_cap_gets_413(self):
        self.assertEqual(self.post_report(b'r' * 4096, '127.0.4.1')[0], 200)
        self.assertEqual(self.post_report(b'r' * 4097, '127.0.4.2'), (413, b'Request too large\n'))
        chunked = (b'POST /feedback HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n' +
                   b''.join(b'400\r\n' + b'r' * 1024 + b'\r\n' for _ in range(5)) + b'0\r\n\r\n')
        self.assertTrue(exchange(self.base, chunked, '127.0.4.3').startswith(b'HTTP/1.1 413 '))
        # Refused on its head alone: a declared 16 MiB is never read.
        head_only = b'POST /feedback HTTP/1.1\r\nContent-Length: 16777216\r\n\r\n'
        self.assertTrue(exchange(self.base, head_only, '127.0.4.4').startswith(b'HTTP/1.1 413 '))

    def test_one_address_may_send_a_few_an_hour_and_others_are_not_held_back(self):
        self.assertEqual([self.post_report(b'report %d' % i, '127.0.5.1')[0] for i in range(4)], [200, 200, 200, 429])
        self.assertIn(b'Too many crash reports', self.post_report(b'one more', '127.0.5.1')[1])
        self.assertEqual(self.post_report(b'from elsewhere', '127.0.5.2')[0], 200)

    def test_stored_reports_stay_within_the_retention_size_newest_kept(self):
        for i in range(12):
            self.assertEqual(self.post_report(b'%02d' % i + b'x' * 2998, '127.0.6.%d' % (i // 3 + 1))[0], 200)
        total = stored_rows(self.root, 'SELECT SUM(length(body) + length(remote) + length(content_type)) '
                                       'FROM crash_reports')[0][0]
        total += stored_rows(self.root, 'SELECT COALESCE(SUM(length(comment) + length(session_id)), 0) '
                                        'FROM feedback')[0][0]
        kept = [body[:2] for body, in stored_rows(self.root, "SELECT body FROM crash_reports WHERE remote LIKE ?",
                                                  ('127.0.6.%',))]
        self.assertLessEqual(total, 20000)
        self.assertIn(b'11', kept)
        self.assertNotIn(b'00', kept)


class Feedback(LimitsTest):
    extra = ('--feedback-per-session', '2', '--feedback-per-hour', '4')

    def feedback(self, session, source):
        return post(self.base + '/feedback/id/' + session, b'rating=4&comment=ok', FORM, source=source)

    def test_a_session_keeps_a_few_feedback_posts(self):
        session = self.session()
        statuses = [self.feedback(session, '127.0.7.1')[0] for _ in range(3)]
        self.assertEqual(statuses, [200, 200, 409])
        self.assertIn(b'already been recorded', self.feedback(session, '127.0.7.2')[1])
        self.assertEqual(stored_rows(self.root, 'SELECT COUNT(*) FROM feedback WHERE session_id = ?', (session,)),
                         [(2,)])

    def test_one_address_may_post_a_few_an_hour(self):
        sessions = [self.session() for _ in range(3)]
        statuses = [self.feedback(s, '127.0.8.1')[0] for s in (sessions[0], sessions[0], sessions[1], sessions[1])]
        self.assertEqual(statuses, [200] * 4)
        status, page = self.feedback(sessions[2], '127.0.8.1')
        self.assertEqual(status, 429)
        self.assertIn(b'Too much feedback has come from your address', page)
        self.assertEqual(self.feedback(sessions[2], '127.0.8.2')[0], 200)


class Forms(LimitsTest):
    extra = ('--trusted-proxy', '127.0.0.1')

    def test_forms_are_capped_at_64_kib_and_the_log_names_the_client_the_proxy_forwarded(self):
        session = self.session()
        forwarded = dict(FORM, **{'X-Forwarded-For': '203.0.113.9, 198.51.100.7'})
        for path in ('/feedback/id/', '/driversearch/id/'):
            for size, refused in ((64 * 1024, False), (64 * 1024 + 1, True)):
                body = b'rating=4&x=' + b'a' * (size - len(b'rating=4&x='))
                status, _ = post(self.base + path + session, body, forwarded)
                self.assertEqual(status == 413, refused, (path, size))
        self.assertTrue(wait_until(lambda: sum(' 198.51.100.7 via 127.0.0.1:' in line and '" 413 ' in line
                                               for line in self.service.log) == 2), self.service.log[-6:])
        self.assertEqual(get(self.base + '/', source='127.0.0.2')[0], 200)  # not a proxy: its own address
        self.assertTrue(wait_until(lambda: any(' 127.0.0.2:' in line and '"GET /"' in line
                                               for line in self.service.log)))


class Retention(unittest.TestCase):
    def test_the_purge_removes_reports_and_feedback_older_than_the_retention(self):
        root = tempfile.mkdtemp(prefix='kelto-service-retention-')
        try:
            with ServiceProcess(root):
                pass  # creates the database
            day = 24 * 3600
            now = int(time.time())
            for name, age in (('old', 91 * day), ('recent', 89 * day)):
                stored_rows(root, 'INSERT INTO crash_reports(received, remote, content_type, body) VALUES(?,?,?,?)',
                            (now - age, 'x', 'text/html', name))
                stored_rows(root, 'INSERT INTO feedback(session_id, rating, comment, received) VALUES(?,?,?,?)',
                            ('s', 3, name, now - age))
            with ServiceProcess(root, extra=['--retention', str(90 * day)]):
                pass  # purges at start-up
            self.assertEqual(stored_rows(root, 'SELECT body FROM crash_reports'), [(b'recent',)])
            self.assertEqual(stored_rows(root, 'SELECT comment FROM feedback'), [(b'recent',)])
        finally:
            shutil.rmtree(root, ignore_errors=True)


class CheckDrivers(LimitsTest):
    extra = ('--max-devices', '5', '--max-offers', '1', '--workers', '1', '--max-queued-calls', '4',
             '--max-queued-per-peer', '2')

    def test_device_and_offer_caps_give_clear_faults(self):
        cases = [
            ([UNKNOWN_DEVICE] * 6, (6, '"hardware" lists 6 values; at most 5 are accepted in one call')),
            ([ACME_DEVICE, FAST_DEVICE],
             (6, 'The catalogue has newer drivers for 2 of these devices; at most 1 can be offered in one session')),
            ([UNKNOWN_DEVICE] * 4 + [ACME_DEVICE], None),
        ]
        for devices, fault in cases:
            status, body = rpc(self.base, '/xmlsearch/checkdrivers', 'kelto.checkDrivers', inventory(devices))
            self.assertEqual(fault_of(body) if fault else sorted(loads(body)), fault or ['sessionId'])

    def test_calls_beyond_the_worker_queue_get_a_busy_fault(self):
        # A write lock on the database, taken from outside, stalls the one worker in its first call, so the queue fills.
        per_peer = (7, 'Your address already has 2 calls waiting to be answered; try again in a minute')
        busy = (7, 'The service is busy; try again in a minute')
        calls = [('127.0.9.1', None), ('127.0.9.1', None), ('127.0.9.2', None), ('127.0.9.1', per_peer),
                 ('127.0.9.3', None), ('127.0.9.4', busy)]
        waiting = []
        with stored_write_lock(self.root):
            for source, fault in calls:
                if fault:
                    self.assertEqual(fault_of(rpc(self.base, '/xmlsearch/checkdrivers', 'kelto.checkDrivers',
                                                  inventory([ACME_DEVICE]), source=source)[1]), fault)
                    continue
                waiting.append(threading.Thread(target=self.session, args=([ACME_DEVICE], source)))
                waiting[-1].start()
                time.sleep(0.2)
            # The calls wait on the worker, not on an I/O thread: pages are still served.
            self.assertEqual(get(self.base + '/')[0], 200)
        for w in waiting:
            w.join(10)
        self.assertIsNotNone(self.session())


class FaultTexts(LimitsTest):
    def test_a_fault_repeats_only_a_short_printable_prefix_of_what_was_sent(self):
        document = lambda method, value=b'<string>x</string>': zlib.compress(
            b'<?xml version="1.0"?><methodCall><methodName>' + method + b'</methodName><params><param><value>' +
            value + b'</value></param></params></methodCall>')
        deflate = {'Content-Encoding': 'deflate'}
        cases = [
            (document(b'A' * 16384), deflate,
             'Method ' + 'A' * 64 + '... is not served at /xmlsearch/checkdrivers'),
            (document(b'kelto.\xff\xfe\x01check'), deflate,
             'Method kelto.\\xFF\\xFE\\x01check is not served at /xmlsearch/checkdrivers'),
            (document(b'kelto.checkDrivers', b'<' + b'v' * 3000 + b'/>'), deflate,
             'Unknown value type ' + 'v' * 64 + '...'),
            (b'body', {'Content-Encoding': 'x' * 5000}, 'Unsupported content encoding ' + 'x' * 64 + '...'),
        ]
        for body, headers, text in cases:
            status, reply = post(self.base + '/xmlsearch/checkdrivers', body, headers)
            self.assertLess(len(reply), 1024)
            self.assertEqual(fault_of(reply)[1], text)  # Python's expat parser: the reply is well-formed XML

    def test_log_lines_stay_short_whatever_the_request_holds(self):
        post(self.base + '/xmlsearch/checkdrivers?' + 'q' * 15000, call_body('Z' * 60000, {}),
             {'Content-Encoding': 'deflate'})
        self.assertTrue(wait_until(lambda: any('ZZZ' in line for line in self.service.log)))
        self.assertLess(max(len(line) for line in self.service.log), 1200)


class HttpFraming(LimitsTest):
    def test_malformed_requests_get_400_and_the_connection_closes(self):
        cases = [
            b'\x00\x01garbage\r\n\r\n',
            b'GET / HTTP/9\r\n\r\n',
            b'GET / HTTP/1.1\r\nBad Header: x\r\n\r\n',
            b'POST /feedback HTTP/1.1\r\nContent-Length: 12x\r\n\r\n',
            b'POST /feedback HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n',
            b'POST /feedback HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n',
            b'POST /feedback HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n',
            b'POST /feedback HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n',
            b'POST /feedback HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n',
        ]
        for request in cases:
            reply = exchange(self.base, request)
            self.assertTrue(reply.startswith(b'HTTP/1.1 400 Bad Request\r\n'), (request, reply))
            self.assertIn(b'\r\nConnection: close\r\n', reply)
            self.assertTrue(reply.endswith(b'\r\n\r\nBad request\n'), (request, reply))
        self.assertEqual(get(self.base + '/')[0], 200)

    def test_only_chunked_alone_is_read_as_a_transfer_coding(self):
        body = b'5\r\nhello\r\n0\r\n\r\n'
        reply = exchange(self.base, b'POST /feedback HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n' + body)
        self.assertTrue(reply.startswith(b'HTTP/1.1 501 Not Implemented\r\n'), reply)
        self.assertTrue(reply.endswith(b'\r\n\r\nTransfer coding not supported\n'), reply)
        reply = exchange(self.base, b'POST /feedback HTTP/1.1\r\nTransfer-Encoding: Chunked\r\nConnection: close\r\n'
                                    b'Content-Type: text/plain\r\n\r\n' + body)
        self.assertTrue(reply.startswith(b'HTTP/1.1 200 OK\r\n'), reply)
        self.assertIn((b'hello',), stored_rows(self.root, 'SELECT body FROM crash_reports'))


class StartUp(unittest.TestCase):
    def test_a_wildcard_address_without_a_public_url_is_refused(self):
        for address in ('0.0.0.0', '::'):
            result = subprocess.run([service_binary(), '--address', address, '--port', '8080'], capture_output=True,
                                    text=True, timeout=30)
            self.assertEqual((result.returncode, result.stdout), (2, ''))
            self.assertEqual(result.stderr,
                             'kelto-service: --address %s listens on every interface, so the service cannot tell agents '
                             'which address reaches it: set --public-url to the address agents use, for example '
                             '--public-url http://drivers.example.lan:8080\n' % address)


if __name__ == '__main__':
    unittest.main(verbosity=2)
