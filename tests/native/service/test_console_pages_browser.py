"""The operators' console end to end: a real service on the storage it is given, logged in through the login gate,
read and used in headless Chromium with scripts off, its actions checked with real agent calls. Needs the login gate
(kelto-service user add, /console/login)."""
import http.cookiejar
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from kelto_harness.service import (ServiceTestCase, ACME_DEVICE, GENERIC_DEVICE, HeldCall, device, inventory, loads,
                                   rpc, service_binary, service_database, stored_rows)

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, '..', '..', '..'))
CHROMIUM = shutil.which('chromium')
PLAYWRIGHT = os.environ.get('KELTO_PLAYWRIGHT_DIR', os.path.join(REPO, 'build', 'playwright'))
ACME = 'acme net.zip'
MARKUP_HOST = '<img src=x onerror=alert(1)>LAB-1'
MARKUP_DEVICE = 'Acme <b>bold</b> NIC'


class ConsoleSession:
    """A logged-in console user: its cookies, and the CSRF token of its forms."""

    def __init__(self, base, opener, jar, csrf):
        self.base, self.opener, self.jar, self.csrf = base, opener, jar, csrf

    def get(self, path):
        return self._send(urllib.request.Request(self.base + path))

    def post_form(self, path, fields):
        body = urllib.parse.urlencode(dict(fields, csrf=self.csrf)).encode()
        return self._send(urllib.request.Request(self.base + path, body, method='POST'))

    def _send(self, request):
        try:
            with self.opener.open(request, timeout=30) as reply:
                return reply.status, reply.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()


def console_login(service, user, password, role):
    """Creates the user with `kelto-service user add` (the password on standard input) and logs in through
    /console/login with the form's CSRF token. The one place the tests log in."""
    args = [service_binary(), 'user', 'add', user, '--role', role, '--data-dir', os.path.join(service.root, 'data')]
    database = service_database(service.root)
    if database:
        args += ['--database', database]
    created = subprocess.run(args, input=password + '\n', capture_output=True, text=True, timeout=60)
    if created.returncode != 0:
        raise RuntimeError('user add failed: ' + created.stderr)
    jar = http.cookiejar.CookieJar()
    opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar))
    session = ConsoleSession(service.base, opener, jar, '')
    status, page = session.get('/console/login')
    token = re.search(rb'name="csrf" value="([^"]+)"', page).group(1).decode()
    status, page = session._send(urllib.request.Request(
        service.base + '/console/login',
        urllib.parse.urlencode({'user': user, 'password': password, 'csrf': token}).encode(), method='POST'))
    if status != 200:
        raise RuntimeError('login failed: %d' % status)
    status, page = session.get('/console/')
    session.csrf = re.search(rb'name="csrf" value="([^"]+)"', page).group(1).decode() if b'name="csrf"' in page else ''
    return session


@unittest.skipIf(CHROMIUM is None, 'chromium is not installed (scripts/install-deps.sh installs it)')
class ConsoleInChromium(ServiceTestCase):
    extra = ('--new-package-state', 'pilot', '--pilot-machines', 'LAB-*')

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.operator = console_login(cls.service, 'olga', 'correct horse battery', 'operator')
        cls.viewer = console_login(cls.service, 'victor', 'staple battery horse', 'viewer')

    def check_in(self, host, system_id, devices=(ACME_DEVICE, GENERIC_DEVICE)):
        call = inventory(list(devices), host=host)
        call['systemId'] = system_id
        status, body = rpc(self.base, '/xmlsearch/checkdrivers', 'kelto.checkDrivers', call)
        session = loads(body)['sessionId']
        return session, {p.decode() for (p,) in stored_rows(
            self.root, 'SELECT package FROM offers WHERE session_id = ?', (session,))}

    def browse(self, session, steps):
        with tempfile.NamedTemporaryFile('w', suffix='.json', delete=False) as plan:
            json.dump({'base': self.base, 'cookies': [{'name': c.name, 'value': c.value} for c in session.jar],
                       'steps': steps}, plan)
        try:
            env = dict(os.environ, KELTO_PLAYWRIGHT_DIR=os.path.join(PLAYWRIGHT, 'node_modules'),
                       KELTO_CHROMIUM=CHROMIUM)
            result = subprocess.run(['node', os.path.join(HERE, 'console_in_browser.mjs'), plan.name], env=env,
                                    capture_output=True, text=True, timeout=120)
        finally:
            os.unlink(plan.name)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout.strip().splitlines()[-1])

    def test_an_operator_promotes_a_pilot_package_and_a_broad_machine_is_then_offered_it(self):
        self.assertNotIn(ACME, self.check_in('OFFICE-1', '{BROAD-1}')[1])
        catalogue, promoted, audit = self.browse(self.operator, [
            {'goto': '/console/catalogue'}, {'press': 'Promote', 'row': ACME}, {'goto': '/console/audit'}])
        self.assertEqual(promoted['status'], 200, promoted['text'])
        self.assertIn(ACME, self.check_in('OFFICE-1', '{BROAD-1}')[1])
        self.assertRegex(audit['text'], r'olga\t127\.0\.0\.1:\d+\tpackage\.promote\tacme net\.zip\tpilot\tbroad')

    def test_a_paused_package_is_not_offered(self):
        self.assertIn('generic.cab', self.check_in('LAB-2', '{LAB-2}')[1])
        paused, = self.browse(self.operator, [{'goto': '/console/catalogue'}, {'press': 'Pause', 'row': 'generic.cab'}])[1:]
        self.assertEqual(paused['status'], 200, paused['text'])
        self.assertNotIn('generic.cab', self.check_in('LAB-2', '{LAB-2}')[1])

    def test_a_viewer_sees_no_button_and_is_refused_an_action(self):
        shown, = self.browse(self.viewer, [{'goto': '/console/catalogue'}])
        self.assertEqual(shown['forms'], 0)
        status, _ = self.viewer.post_form('/console/packages/promote', {'package': ACME})
        self.assertEqual(status, 403)
        self.assertEqual(stored_rows(self.root, "SELECT COUNT(*) FROM audit_log WHERE user_name = 'victor' "
                                                   "AND action <> 'login'"), [(0,)])

    def test_host_and_device_names_carrying_markup_are_shown_as_text(self):
        self.check_in(MARKUP_HOST, '{MARKUP}', [device(MARKUP_DEVICE, ['PCI\\VEN_9999&DEV_0001'])])
        machines, machine = self.browse(self.viewer, [{'goto': '/console/machines?q=LAB-1'},
                                                      {'goto': '/console/machines/%7BMARKUP%7D'}])
        for shown in (machines, machine):
            self.assertEqual(shown['images'], 0)
            self.assertIn(MARKUP_HOST, shown['text'])
        self.assertEqual(machine['boldInTables'], 0)
        self.assertIn(MARKUP_DEVICE, machine['text'])

    def test_an_unattended_ring_gets_its_choice_at_once(self):
        shown, = self.browse(self.operator, [{'goto': '/console/'}, {'press': 'Install unattended', 'row': 'pilot'}])[1:]
        self.assertEqual(shown['status'], 200, shown['text'])
        session, offered = self.check_in('LAB-3', '{LAB-3}')
        held = HeldCall(self.base, session, timeout=10)
        held.start()
        held.join(5)
        self.assertFalse(held.is_alive())
        self.assertTrue(loads(held.body)['files'])
        self.browse(self.operator, [{'goto': '/console/'}, {'press': 'Wait for a selection', 'row': 'pilot'}])


if __name__ == '__main__':
    unittest.main()
