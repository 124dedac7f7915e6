#!/usr/bin/env python3
"""kelto-service's Debian package (KELTO_DEB, KELTO_DEB_DBGSYM): what it holds, what lintian and systemd-analyze say
of it, and its binary unpacked into a throwaway root and started with the configuration it installs."""
import gzip
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import unittest
import urllib.request
import xmlrpc.client
import zlib

DEB = os.environ.get('KELTO_DEB', '')
DBGSYM = os.environ.get('KELTO_DEB_DBGSYM', '')
UNIT = 'usr/lib/systemd/system/kelto-service.service'
CONF = 'etc/kelto/service.conf'


def run(*args, **kwargs):
    return subprocess.run(list(args), check=True, capture_output=True, text=True, **kwargs).stdout


def field(deb, name):
    return run('dpkg-deb', '-f', deb, name).strip()


def key_values(text):
    """"name = value" lines, as the service reads its configuration and systemd its unit's [Service] keys."""
    pairs = []
    for line in text.splitlines():
        line = line.strip()
        if line and not line.startswith(('#', '[')) and '=' in line:
            name, value = line.split('=', 1)
            pairs.append((name.strip(), value.strip()))
    return pairs


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for path in (DEB, DBGSYM):
            if not os.path.isfile(path):
                raise RuntimeError('not built: %r (set KELTO_DEB and KELTO_DEB_DBGSYM)' % path)
        cls.work = tempfile.mkdtemp(prefix='kelto-deb-')
        cls.root = os.path.join(cls.work, 'root')
        cls.debug_root = os.path.join(cls.work, 'dbgsym')
        run('dpkg-deb', '-x', DEB, cls.root)
        run('dpkg-deb', '-x', DBGSYM, cls.debug_root)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def path(self, relative):
        return os.path.join(self.root, relative)

    def test_holds_the_service_laid_out_as_debian_expects(self):
        listing = {}
        for line in run('dpkg-deb', '-c', DEB).splitlines():
            mode, owner, _size, _date, _time, name = line.split(None, 5)
            listing[name.split(' -> ')[0].lstrip('.')] = (mode, owner)
        expected = {
            '/usr/bin/kelto-service': '-rwxr-xr-x',
            '/' + UNIT: '-rw-r--r--',
            '/' + CONF: '-rw-r--r--',
            '/usr/share/man/man8/kelto-service.8.gz': '-rw-r--r--',
            '/usr/share/doc/kelto-service/copyright': '-rw-r--r--',
            '/usr/share/doc/kelto-service/changelog.gz': '-rw-r--r--',
            '/var/lib/kelto/catalogue/': 'drwxr-xr-x',
            '/var/lib/kelto/releases/': 'drwxr-xr-x',
        }
        for name, mode in expected.items():
            self.assertIn(name, listing)
            self.assertEqual(listing[name], (mode, 'root/root'), name)
        self.assertEqual(self.control_file('conffiles'), '/' + CONF + '\n')
        self.assertEqual(field(DEB, 'Package'), 'kelto-service')
        depends = field(DEB, 'Depends')
        for package in ('adduser', 'libc6', 'libsqlite3-0', 'libarchive13', 'libpugixml1v5', 'zlib1g'):
            self.assertRegex(depends, r'(^|, )%s\b' % re.escape(package))

    def control_file(self, name):
        folder = os.path.join(self.work, 'control')
        if not os.path.isdir(folder):
            run('dpkg-deb', '-e', DEB, folder)
        with open(os.path.join(folder, name)) as f:
            return f.read()

    def test_lintian_finds_no_error_or_warning(self):
        if not shutil.which('lintian'):
            self.skipTest('lintian is not installed')
        result = subprocess.run(['lintian', '--fail-on', 'error,warning', DEB, DBGSYM], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_unit_runs_the_service_as_its_own_user_with_hardening(self):
        with open(self.path(UNIT)) as f:
            text = f.read()
        keys = key_values(text)
        for setting in [('User', 'kelto'), ('Group', 'kelto'), ('NoNewPrivileges', 'yes'), ('ProtectSystem', 'strict'),
                        ('ProtectHome', 'yes'), ('PrivateTmp', 'yes'), ('CapabilityBoundingSet', ''),
                        ('StateDirectory', 'kelto/data'), ('ConfigurationDirectory', 'kelto'),
                        ('ExecStart', '/usr/bin/kelto-service --config /' + CONF),
                        ('WantedBy', 'multi-user.target')]:
            self.assertIn(setting, keys)
        # The service writes only its state folder, which the configuration names as its database folder.
        with open(self.path(CONF)) as f:
            conf = dict(key_values(f.read()))
        self.assertEqual(conf['data-dir'], '/var/lib/kelto/data')
        self.assertEqual(conf['catalogue'], '/var/lib/kelto/catalogue')
        self.assertEqual(conf['releases'], '/var/lib/kelto/releases')

        if not shutil.which('systemd-analyze'):
            self.skipTest('systemd-analyze is not installed')
        # systemd's own check of every key, with ExecStart pointed at the unpacked binary.
        unit = os.path.join(self.work, 'kelto-service.service')
        with open(unit, 'w') as f:
            f.write(text.replace('/usr/bin/kelto-service', self.path('usr/bin/kelto-service')))
        result = subprocess.run(['systemd-analyze', 'verify', '--man=no', unit], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ''))

    def test_debug_information_is_split_off_into_the_dbgsym_package(self):
        binary = self.path('usr/bin/kelto-service')
        sections = run('readelf', '-S', '-W', binary)
        self.assertNotIn('.debug_info', sections)
        self.assertIn('.gnu_debuglink', sections)
        build_id = re.search(r'Build ID: ([0-9a-f]+)', run('readelf', '-n', binary)).group(1)
        debug_file = os.path.join(self.debug_root, 'usr/lib/debug/.build-id', build_id[:2], build_id[2:] + '.debug')
        self.assertTrue(os.path.isfile(debug_file), debug_file)
        self.assertIn('.debug_info', run('readelf', '-S', '-W', debug_file))
        self.assertEqual(field(DBGSYM, 'Depends'), 'kelto-service (= %s)' % field(DEB, 'Version'))
        self.assertEqual(field(DBGSYM, 'Build-Ids'), build_id)

    def test_man_page_documents_every_option_of_help(self):
        help_text = run(self.path('usr/bin/kelto-service'), '--help')
        with gzip.open(self.path('usr/share/man/man8/kelto-service.8.gz'), 'rt') as f:
            page = f.read().replace('\\-', '-')
        options = re.findall(r'^\s+(--[a-z-]+)', help_text, re.M)
        self.assertIn('--config', options)
        for option in options:
            self.assertIn(option, page)
        self.assertIn('/' + CONF, page)

    def test_installed_binary_serves_with_the_installed_configuration(self):
        # The configuration as installed; only its folders are moved into the throwaway root, and the port is left
        # to the system, since 8080 may be taken on this machine.
        moved = ['--data-dir', self.path('var/lib/kelto/data'), '--catalogue', self.path('var/lib/kelto/catalogue'),
                 '--releases', self.path('var/lib/kelto/releases'), '--port', '0']
        service = subprocess.Popen([self.path('usr/bin/kelto-service'), '--config', self.path(CONF)] + moved,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        timer = threading.Timer(30, service.kill)
        timer.start()
        try:
            line = service.stdout.readline()
            match = re.match(r'listening on (http://127\.0\.0\.1:\d+)$', line.strip())
            self.assertTrue(match, 'service did not start: %r' % line)
            call = xmlrpc.client.dumps(({'sessionId': None, 'systemId': 'deb', 'protocolVersion': 65549,
                                         'softwareVersion': 65536},), 'kelto.checkCompatibility', allow_none=True)
            request = urllib.request.Request(match.group(1) + '/xmlsearch/checkcompatibility',
                                             data=zlib.compress(call.encode()), method='POST',
                                             headers={'Content-Encoding': 'deflate', 'Content-Type': 'text/xml'})
            with urllib.request.urlopen(request, timeout=10) as response:
                reply, _ = xmlrpc.client.loads(response.read())
            # An empty releases folder offers no update.
            self.assertEqual(reply[0], {'minProtocolVersion': 0, 'minSoftwareVersion': 0, 'softwareVersion': 0})
        finally:
            timer.cancel()
            service.send_signal(signal.SIGTERM)
            _, errors = service.communicate(timeout=30)
        self.assertEqual(service.returncode, 0, errors)
        self.assertTrue(os.path.isfile(self.path('var/lib/kelto/data/kelto-service.sqlite')))


if __name__ == '__main__':
    unittest.main(verbosity=2)
