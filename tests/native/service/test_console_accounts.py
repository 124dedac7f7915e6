"""The console's accounts against the real service: the user command, logins, sessions and their lifetimes, CSRF
tokens, rate limits, API tokens and the transports the console answers on. KELTO_TEST_BACKEND picks the storage."""
import json
import os
import shutil
import socket
import ssl
import tempfile
import time
import unittest

from kelto_harness.account_client import TEST_SCRYPT, ConsoleClient, user_command
from kelto_harness.service import (ACME_DEVICE, ServiceProcess, ServiceTestCase, build_catalogue, build_releases, get,
                                   inventory, rpc, stored_rows, wait_until)
from kelto_harness.update_run.certificates import make_ca, make_certificate

SECURITY_HEADERS = {
    'Content-Security-Policy': "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
                               "frame-ancestors 'none'; base-uri 'none'",
    'X-Content-Type-Options': 'nosniff',
    'Referrer-Policy': 'no-referrer',
    'Cache-Control': 'no-store',
}


class AccountTestCase(ServiceTestCase):
    extra = TEST_SCRYPT

    def add_user(self, name, role, password):
        result = user_command(self.root, 'add', name, '--role', role, password=password)
        self.assertEqual(result.returncode, 0, result.stderr)

    def signed_in(self, name, role, password='a good password', source='127.0.0.1'):
        self.add_user(name, role, password)
        return self.log_in(name, password, source)

    def log_in(self, name, password='a good password', source='127.0.0.1'):
        client = ConsoleClient(self.base, source)
        self.assertEqual(client.login(name, password).status, 303)
        return client

    def assertLogged(self, text):
        """The service's log shows text soon: its lines are read on a thread of their own."""
        if not wait_until(lambda: any(text in line for line in self.service.log), 5):
            self.fail('not logged: %r' % text)

    def assertAudited(self, action, subject=None, **values):
        """The stored audit log soon holds the action, on subject, with the values given (user, before, after)."""
        def found():
            rows = stored_rows(self.root, 'SELECT user_name, subject, before_value, after_value FROM audit_log '
                                          'WHERE action = ?', (action,))
            for row in rows:
                entry = dict(zip(('user', 'subject', 'before', 'after'), (value.decode() for value in row)))
                if (subject is None or entry['subject'] == subject) and all(entry[k] == v for k, v in values.items()):
                    return True
            return False
        if not wait_until(found, 5):
            self.fail('not audited: %s %s %r' % (action, subject, values))

    def assertNotLogged(self, text):
        self.assertFalse(any(text in line for line in self.service.log), text)


class UserCommand(AccountTestCase):
    def test_add_list_password_and_remove(self):
        result = user_command(self.root, 'add', 'ann', '--role', 'operator', password='first secret')
        self.assertEqual((result.returncode, result.stdout), (0, 'ann: added\n'), result.stderr)
        self.assertAudited('user.add', 'ann', before='', after='operator', user='(command line)')
        self.add_user('zed', 'viewer', 'second secret')
        listed = user_command(self.root, 'list')
        self.assertIn('ann operator\nzed viewer\n', listed.stdout)
        stored = stored_rows(self.root, 'SELECT password_hash FROM console_users WHERE name = ?', ('ann',))[0][0]
        self.assertTrue(stored.startswith(b'scrypt$1024$8$2$'), stored)
        self.assertNotIn(b'first secret', stored)

        client = ConsoleClient(self.base)
        self.assertEqual(client.login('ann', 'first secret').status, 303)
        changed = user_command(self.root, 'password', 'ann', password='changed secret')
        self.assertEqual(changed.returncode, 0, changed.stderr)
        self.assertEqual(client.get('/console/').status, 303, 'a new password ends the sessions of the old one')
        self.assertEqual(ConsoleClient(self.base).login('ann', 'first secret').status, 200)
        self.assertEqual(ConsoleClient(self.base).login('ann', 'changed secret').status, 303)

        removed = user_command(self.root, 'remove', 'ann')
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertNotIn('ann', user_command(self.root, 'list').stdout)
        self.assertEqual(user_command(self.root, 'remove', 'ann').returncode, 1)

    def test_wrong_command_lines_are_refused(self):
        cases = [
            (('add', 'bob', '--role', 'boss'), 'a good password', 2),  # no such role
            (('add', 'bob'), 'a good password', 2),  # no role
            (('add', 'bob', '--role', 'viewer', '--password', 'x'), 'a good password', 2),  # never in argv
            (('add', 'bo b', '--role', 'viewer'), 'a good password', 1),
            (('add', 'bob', '--role', 'viewer'), 'short', 1),
            (('add', 'bob', '--role', 'viewer'), None, 1),  # no password on standard input
            (('password', 'nobody'), 'a good password', 1),
            (('rename', 'bob'), None, 2),
        ]
        for words, password, code in cases:
            result = user_command(self.root, *words, password=password)
            self.assertEqual(result.returncode, code, (words, result.stderr))
        self.assertNotIn('bob', user_command(self.root, 'list').stdout)


class Login(AccountTestCase):
    def test_login_sets_a_strict_session_cookie_and_the_page_names_the_user(self):
        self.add_user('lena', 'operator', 'a good password')
        client = ConsoleClient(self.base)
        form = client.get('/console/login')
        self.assertEqual(form.status, 200)
        for name, value in SECURITY_HEADERS.items():
            self.assertEqual(form.header(name), value)
        reply = client.post('/console/login', [('csrf', form.form_token()), ('user', 'lena'),
                                               ('password', 'a good password')])
        self.assertEqual((reply.status, reply.header('Location')), (303, '/console/'))
        session = next(c for c in reply.set_cookies() if c.startswith('kelto_session='))
        attributes = [a.strip() for a in session.split(';')[1:]]
        # Plain HTTP on loopback: everything but Secure.
        self.assertEqual(sorted(attributes), ['HttpOnly', 'Path=/console', 'SameSite=Strict'])
        token = client.cookies['kelto_session']
        self.assertRegex(token, r'^[0-9a-f]{64}$')
        stored = stored_rows(self.root, 'SELECT token_hash FROM console_sessions WHERE user_name = ?', ('lena',))
        self.assertNotIn(token.encode(), [row[0] for row in stored], 'only a hash of the token is stored')
        page = client.get('/console/')
        self.assertEqual(page.status, 200)
        self.assertIn('id="user" href="/console/account">lena</a> (<span id="role">operator</span>)', page.text)
        self.assertAudited('login', 'lena')

    def test_wrong_password_and_unknown_user_get_the_form_again_and_are_logged(self):
        self.add_user('mo', 'viewer', 'a good password')
        for user, password in (('mo', 'not the password'), ('nobody', 'a good password')):
            client = ConsoleClient(self.base, source='127.0.0.9')
            reply = client.login(user, password)
            self.assertEqual(reply.status, 200)
            self.assertIn('Wrong user name or password.', reply.text)
            self.assertNotIn('kelto_session', client.cookies)
        self.assertLogged('login failed for "mo" from 127.0.0.9')
        self.assertAudited('login.failed', 'nobody')
        self.assertNotLogged('not the password')

    def test_logout_ends_the_session_everywhere(self):
        client = self.signed_in('ned', 'viewer')
        token = client.cookies['kelto_session']
        page = client.get('/console/')
        reply = client.post('/console/logout', [('csrf', page.form_token())])
        self.assertEqual((reply.status, reply.header('Location')), (303, '/console/login'))
        self.assertNotIn('kelto_session', client.cookies)
        self.assertEqual(stored_rows(self.root, 'SELECT 1 FROM console_sessions WHERE user_name = ?', ('ned',)), [])
        replayed = ConsoleClient(self.base)
        replayed.cookies['kelto_session'] = token
        self.assertEqual(replayed.get('/console/').status, 303)

    def test_forms_without_or_with_a_wrong_csrf_token_are_refused(self):
        client = self.signed_in('olga', 'admin')
        good = client.get('/console/').form_token()
        for fields in ([], [('csrf', '')], [('csrf', 'f' * 64)], [('csrf', good[:-1])]):
            self.assertEqual(client.post('/console/logout', fields).status, 403, fields)
            self.assertEqual(client.post('/console/users', fields + [('action', 'add'), ('name', 'eve'),
                                                                     ('role', 'admin'),
                                                                     ('password', 'a good password')]).status, 403)
        self.assertEqual(client.request('DELETE', '/console/account').status, 403, 'not only POST needs the token')
        self.assertEqual(client.get('/console/').status, 200, 'still signed in')
        self.assertNotIn('eve', user_command(self.root, 'list').stdout)
        # The login form's token is bound to its own cookie: another browser's token does not do.
        other = ConsoleClient(self.base)
        other.get('/console/login')
        third = ConsoleClient(self.base)
        reply = third.post('/console/login', [('csrf', other.cookies['kelto_login']), ('user', 'olga'),
                                              ('password', 'a good password')])
        self.assertEqual(reply.status, 403)

    def test_a_viewer_is_refused_the_users_page_an_admin_manages_users(self):
        viewer = self.signed_in('pia', 'viewer')
        self.assertEqual(viewer.get('/console/users').status, 403)
        token = viewer.get('/console/').form_token()
        self.assertEqual(viewer.post('/console/users', [('csrf', token), ('action', 'remove'),
                                                        ('name', 'pia')]).status, 403)
        admin = self.signed_in('quinn', 'admin')
        page = admin.get('/console/users')
        self.assertEqual(page.status, 200)
        self.assertIn('pia', page.text)
        token = page.form_token()
        self.assertEqual(admin.post('/console/users', [('csrf', token), ('action', 'role'), ('name', 'pia'),
                                                       ('role', 'operator')]).status, 303)
        self.assertIn('<span id="role">operator</span>', viewer.get('/console/').text, 'the role counts at once')
        self.assertEqual(admin.post('/console/users', [('csrf', token), ('action', 'add'), ('name', 'rita'),
                                                       ('role', 'viewer'), ('password', 'a good password')]).status,
                         303)
        self.assertEqual(ConsoleClient(self.base).login('rita', 'a good password').status, 303)
        self.assertEqual(admin.post('/console/users', [('csrf', token), ('action', 'remove'),
                                                       ('name', 'pia')]).status, 303)
        self.assertEqual(viewer.get('/console/').status, 303, 'a removed user is signed out')
        self.assertAudited('user.remove', 'pia', before='operator')

    def test_the_agents_endpoints_are_unchanged(self):
        status, body = rpc(self.base, '/xmlsearch/checkdrivers', 'kelto.checkDrivers', inventory([ACME_DEVICE]))
        self.assertEqual(status, 200)
        status, body = get(self.base + '/')
        self.assertEqual(status, 200)


class RateLimits(AccountTestCase):
    extra = TEST_SCRYPT + ('--login-failures', '3')

    def test_an_address_is_refused_after_its_failures_other_addresses_are_not(self):
        self.add_user('sam', 'viewer', 'a good password')
        for name in ('x1', 'x2', 'x3'):
            self.assertEqual(ConsoleClient(self.base, '127.0.0.21').login(name, 'wrong password').status, 200)
        refused = ConsoleClient(self.base, '127.0.0.21').login('sam', 'a good password')
        self.assertEqual(refused.status, 429)
        self.assertIn('Too many failed sign-ins', refused.text)
        self.assertEqual(ConsoleClient(self.base, '127.0.0.22').login('sam', 'a good password').status, 303)
        self.assertLogged('login refused for "sam" from 127.0.0.21')

    def test_an_account_is_refused_after_its_failures_from_any_address(self):
        self.add_user('tara', 'viewer', 'a good password')
        self.add_user('ugo', 'viewer', 'a good password')
        for source in ('127.0.0.31', '127.0.0.32', '127.0.0.33'):
            self.assertEqual(ConsoleClient(self.base, source).login('tara', 'wrong password').status, 200)
        self.assertEqual(ConsoleClient(self.base, '127.0.0.34').login('tara', 'a good password').status, 429)
        self.assertEqual(ConsoleClient(self.base, '127.0.0.34').login('ugo', 'a good password').status, 303)


class SessionLifetimes(AccountTestCase):
    extra = TEST_SCRYPT + ('--console-idle-timeout', '3', '--console-session-lifetime', '5')

    def test_an_idle_session_ends_and_a_busy_one_ends_at_its_absolute_life(self):
        self.add_user('vic', 'viewer', 'a good password')
        self.add_user('wes', 'viewer', 'a good password')
        idle = self.log_in('vic')
        busy = self.log_in('wes')
        started = time.time()  # both logins began in the second before

        def at(seconds):
            time.sleep(max(0.0, started + seconds - time.time()))

        for second in (1, 2, 3, 4):
            at(second)
            self.assertEqual(busy.get('/console/').status, 200, 'used at +%ds' % second)
        at(4.4)
        self.assertEqual(idle.get('/console/').status, 303, 'unused for longer than the idle time')
        at(6.6)
        self.assertEqual(busy.get('/console/').status, 303, 'older than the absolute life')


class ApiTokens(AccountTestCase):
    def whoami(self, token):
        headers = {} if token is None else {'Authorization': 'Bearer ' + token}
        return ConsoleClient(self.base).get('/api/v1/whoami', headers)

    def test_a_token_works_until_revoked_and_none_or_an_unknown_one_does_not(self):
        client = self.signed_in('xena', 'operator')
        page = client.get('/console/account')
        created = client.post('/console/account', [('csrf', page.form_token()), ('action', 'create-token'),
                                                    ('label', 'nightly <script>')])
        self.assertEqual(created.status, 200)
        self.assertIn('nightly &lt;script&gt;', created.text)
        token = created.text.split('<code id="new-token">')[1].split('</code>')[0]
        self.assertNotIn(token, client.get('/console/account').text, 'shown once')
        self.assertEqual(stored_rows(self.root, 'SELECT 1 FROM api_tokens WHERE token_hash = ?', (token,)), [])

        reply = self.whoami(token)
        self.assertEqual((reply.status, json.loads(reply.body)), (200, {'user': 'xena', 'role': 'operator'}))
        self.assertEqual(reply.header('Content-Security-Policy'), SECURITY_HEADERS['Content-Security-Policy'])
        for refused in (None, '', 'f' * 64, token[:-1]):
            reply = self.whoami(refused)
            self.assertEqual(reply.status, 401, refused)
            self.assertIn('error', json.loads(reply.body))
        self.assertEqual(ConsoleClient(self.base).get('/api/v1/whoami', {'Authorization': 'Basic ' + token}).status,
                         401)

        token_id = stored_rows(self.root, 'SELECT id FROM api_tokens WHERE user_name = ?', ('xena',))[0][0].decode()
        page = client.get('/console/account')
        self.assertEqual(client.post('/console/account', [('csrf', page.form_token()), ('action', 'revoke'),
                                                          ('id', token_id)]).status, 303)
        self.assertEqual(self.whoami(token).status, 401)
        self.assertAudited('token.revoke')


class BehindAProxy(AccountTestCase):
    """A load balancer on loopback speaks for its clients: their address and scheme decide, not its own."""
    extra = TEST_SCRYPT + ('--trusted-proxy', '127.0.0.1')

    def test_the_forwarded_client_and_scheme_decide(self):
        cases = [
            ({'X-Forwarded-For': '192.0.2.77'}, 403),
            ({'X-Forwarded-For': '192.0.2.77', 'X-Forwarded-Proto': 'https'}, 200),
            ({'X-Forwarded-For': '127.0.0.1'}, 200),
            ({}, 403),  # a proxy that names nobody does not make its request a local one
        ]
        for headers, status in cases:
            self.assertEqual(ConsoleClient(self.base).get('/console/login', headers).status, status, headers)


def local_address():
    """This host's first non-loopback IPv4 address that can be bound, or None."""
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.connect(('192.0.2.1', 9))  # no packet is sent: this only picks the route's source address
            address = probe.getsockname()[0]
        with socket.socket() as s:
            s.bind((address, 0))
    except OSError:
        return None
    return None if address.startswith('127.') else address


LOCAL = local_address()


@unittest.skipIf(LOCAL is None, 'no non-loopback address to bind: the transport decision is covered by the unit test')
class Transport(unittest.TestCase):
    """The service on a non-loopback address of this host: plain HTTP refused for the console, HTTPS taken."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix='kelto-console-transport-')
        certs = os.path.join(cls.root, 'certs')
        os.makedirs(certs)
        make_ca(certs, 'ca')
        make_certificate(certs, 'local', 'ca', [LOCAL])
        cls.context = ssl.create_default_context(cafile=os.path.join(certs, 'ca.pem'))
        build_catalogue(os.path.join(cls.root, 'catalogue'))
        build_releases(os.path.join(cls.root, 'releases'))
        cls.service = ServiceProcess(cls.root, extra=TEST_SCRYPT + (
            '--address', LOCAL, '--tls-port', '0', '--tls-cert', os.path.join(certs, 'local.pem'),
            '--tls-key', os.path.join(certs, 'local.key'))).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_console_refused_over_plain_http_and_served_over_https(self):
        self.assertEqual(user_command(self.root, 'add', 'yan', '--role', 'viewer',
                                      password='a good password').returncode, 0)
        plain = ConsoleClient(self.service.base, LOCAL)
        for path in ('/console/login', '/console/', '/api/v1/whoami'):
            reply = plain.get(path)
            self.assertEqual(reply.status, 403, path)
            self.assertEqual(reply.header('Content-Security-Policy'), SECURITY_HEADERS['Content-Security-Policy'])
        self.assertEqual(plain.post('/console/login', [('user', 'yan'), ('password', 'a good password')]).status,
                         403)
        forged = {'X-Forwarded-Proto': 'https', 'X-Forwarded-For': '127.0.0.1'}
        self.assertEqual(plain.get('/console/login', forged).status, 403, 'only a trusted proxy is believed')
        self.assertEqual(get(self.service.base + '/', source=LOCAL)[0], 200, 'the agent side is served as before')

        secure = ConsoleClient(self.service.tls_base, LOCAL, self.context)
        reply = secure.login('yan', 'a good password')
        self.assertEqual(reply.status, 303)
        session = next(c for c in reply.set_cookies() if c.startswith('kelto_session='))
        self.assertIn('; Secure', session)
        self.assertEqual(secure.get('/console/').status, 200)


if __name__ == '__main__':
    unittest.main()
