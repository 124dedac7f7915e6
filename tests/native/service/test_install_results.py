"""kelto.reportResults: the agent's install results stored and counted, a failing package paused and no longer
offered, and the administrator's package commands, against the database the service uses."""
import os
import subprocess
import unittest

from kelto_harness.service import (ServiceTestCase, ACME_DEVICE, ServiceProcess, build_catalogue, build_releases,
                                   call_body, fault_of, get, inventory, loads, rpc, service_binary, service_database,
                                   stored_rows, submit)

ACME_PACKAGE = b'acme net.zip'
FAULT_BAD_PARAMS, FAULT_UNKNOWN_SESSION, FAULT_TOO_LARGE = 3, 4, 6


def driver(version):
    return {'infPath': 'oem7.inf', 'driverVersion': version, 'driverDate': '1-1-2008', 'providerName': 'Acme'}


def result(package_url, outcome, hardware_id, reason=''):
    return {'packageUrl': package_url, 'packageSha256': 'ab' * 32, 'hardwareId': hardware_id,
            'infPath': 'x64\\acmenet.inf', 'outcome': outcome, 'windowsError': 0 if outcome == 'installed' else -5,
            'restartNeeded': False, 'reason': reason, 'device': 'Acme <Gigabit>', 'driverBefore': driver('1.0.0.0'),
            'driverAfter': driver('2.0.0.0')}


class ResultsTest(ServiceTestCase):
    def new_session(self):
        status, body = rpc(self.base, '/xmlsearch/checkdrivers', 'kelto.checkDrivers', inventory([ACME_DEVICE]))
        self.assertEqual(status, 200)
        return loads(body)['sessionId']

    def session(self):
        """A new session of the test machine whose user chose the acme package: the session, the package's address
        and the device id it was handed out for."""
        session = self.new_session()
        [(ordinal, url, hardware_id)] = stored_rows(
            self.root, 'SELECT ordinal, url, matching_device_id FROM offers WHERE session_id = ? AND package = ?',
            (session, ACME_PACKAGE.decode()))
        self.assertEqual(submit(self.base, session, 'install', [int(ordinal)])[0], 200)
        return session, self.base + url.decode(), hardware_id.decode()

    def offered(self, session):
        return dict(stored_rows(self.root, 'SELECT package, url FROM offers WHERE session_id = ?', (session,)))

    def report(self, session, results, operation='install'):
        return rpc(self.base, '/xmlsearch/reportresults', 'kelto.reportResults',
                   {'sessionId': session, 'systemId': '{0A1B}', 'operation': operation,
                    'restorePoint': {'created': True, 'reason': ''}, 'results': results})

    def undo(self, session, hardware_id, outcome='installed'):
        """The agent's undo of the session's install: the same outcome names, no package address."""
        return self.report(session, [dict(result('', outcome, hardware_id), driverBefore=driver('2.0.0.0'),
                                          driverAfter=driver('1.0.0.0'))], 'rollback')

    def stored_results(self):
        return stored_rows(self.root, 'SELECT COUNT(*) FROM install_results')[0][0]

    def command(self, *words):
        args = [service_binary(), 'package'] + list(words) + ['--data-dir', os.path.join(self.root, 'data'),
                                                              '--catalogue', os.path.join(self.root, 'catalogue')]
        database = service_database(self.root)
        if database:
            args += ['--database', database]
        return subprocess.run(args, capture_output=True, text=True, timeout=60)


class StoredAndCounted(ResultsTest):
    extra = ('--pause-after-installs', '0')

    def test_a_report_is_stored_counted_for_the_chosen_offer_and_shown_on_the_feedback_page(self):
        session, url, hardware_id = self.session()
        status, body = self.report(session, [
            result(url, 'installed', hardware_id), result(url, 'failed', 'PCI\\VEN_1234&DEV_0009'),
            result(url, 'skipped', hardware_id, 'its INF path leads out of the package')])
        self.assertEqual(status, 200)
        self.assertEqual(loads(body), {})
        self.assertEqual(loads(self.undo(session, hardware_id)[1]), {})
        not_chosen = self.new_session()
        self.assertEqual(self.report(not_chosen, [result(url, 'failed', hardware_id)])[0], 200)
        rows = stored_rows(self.root, 'SELECT session_id, package, outcome, windows_error, after_driver_version FROM '
                                      'install_results ORDER BY id')
        self.assertEqual(rows, [(session.encode(), ACME_PACKAGE, b'installed', 0, b'2.0.0.0'),
                                (session.encode(), b'', b'failed', -5, b'2.0.0.0'),
                                (session.encode(), ACME_PACKAGE, b'skipped', -5, b'2.0.0.0'),
                                (session.encode(), ACME_PACKAGE, b'installed', 0, b'1.0.0.0'),
                                (not_chosen.encode(), b'', b'failed', -5, b'2.0.0.0')])

        listing = self.command('list')
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertEqual(listing.stdout,
                         'acme net.zip: offered\n  %s: 1 installs, 0 failed, 1 rolled back\n' % hardware_id)

        status, page = get(self.base + '/feedback/id/' + session)
        self.assertEqual(status, 200)
        self.assertIn('<td>Acme &lt;Gigabit&gt;</td><td>PCI\\VEN_1234&amp;DEV_0009</td>', page.decode())
        self.assertIn('Rolled back', page.decode())

    def test_a_malformed_oversized_or_foreign_report_gets_a_fault_and_stores_nothing(self):
        session, url, hardware_id = self.session()
        before = self.stored_results()
        failed = result(url, 'failed', hardware_id)
        cases = [
            ('results not an array', {'results': 'none'}, FAULT_BAD_PARAMS),
            ('no operation', {'operation': None, 'results': [failed]}, FAULT_BAD_PARAMS),
            ('no outcome', {'results': [dict(result(url, 'installed', hardware_id), outcome='')]}, FAULT_BAD_PARAMS),
            ('windowsError not a number', {'results': [dict(failed, windowsError='5')]}, FAULT_BAD_PARAMS),
            ('a later result malformed', {'results': [result(url, 'installed', hardware_id), 7]}, FAULT_BAD_PARAMS),
            ('a text too long', {'results': [dict(failed, reason='x' * 5000)]}, FAULT_TOO_LARGE),
            ('more results than devices', {'results': [failed] * 5000}, FAULT_TOO_LARGE),
            ('another machine', {'systemId': '{EVIL}', 'results': [failed]}, FAULT_BAD_PARAMS),
            ('unknown session', {'sessionId': 'f' * 32, 'results': [failed]}, FAULT_UNKNOWN_SESSION),
        ]
        for name, change, code in cases:
            with self.subTest(name):
                params = {'sessionId': session, 'systemId': '{0A1B}', 'operation': 'install',
                          'restorePoint': {'created': False, 'reason': 'disabled'}}
                params.update(change)
                status, body = rpc(self.base, '/xmlsearch/reportresults', 'kelto.reportResults', params)
                self.assertEqual(status, 200)
                self.assertEqual(fault_of(body)[0], code)
                self.assertEqual(self.stored_results(), before)


class PausedPackage(ResultsTest):
    extra = ('--pause-after-installs', '3', '--pause-failure-percent', '50')

    def explain(self):
        path = os.path.join(self.root, 'call.xml')
        with open(path, 'wb') as f:
            f.write(call_body('kelto.checkDrivers', inventory([ACME_DEVICE])))
        args = [service_binary(), '--explain', path, '--catalogue', os.path.join(self.root, 'catalogue'),
                '--data-dir', os.path.join(self.root, 'data')]
        database = service_database(self.root)
        if database:
            args += ['--database', database]
        return subprocess.run(args, capture_output=True, text=True, timeout=60, check=True).stdout

    def test_a_package_failing_too_often_is_paused_until_an_administrator_resumes_it(self):
        session, url, hardware_id = self.session()
        self.report(session, [result(url, 'failed', hardware_id)])
        session, url, hardware_id = self.session()
        self.report(session, [result(url, 'installed', hardware_id)])
        self.undo(session, hardware_id, 'failed')  # 2 of 2: still below the minimum
        self.assertIn(ACME_PACKAGE, self.offered(self.new_session()))

        session, url, hardware_id = self.session()
        self.report(session, [result(url, 'installed', hardware_id)])  # 2 of 3: paused
        self.assertNotIn(ACME_PACKAGE, self.offered(self.new_session()))
        explained = self.explain()
        self.assertIn('      passed over: paused: 2 of 3 installs failed or were rolled back\n', explained)
        self.assertIn('      chosen: it ranks first', explained.split('generic.cab')[1])  # the next best driver
        self.assertEqual(self.command('list').stdout.splitlines()[0],
                         'acme net.zip: paused: 2 of 3 installs failed or were rolled back')

        resumed = self.command('resume', 'acme net.zip')
        self.assertEqual(resumed.returncode, 0, resumed.stderr)
        session, url, hardware_id = self.session()
        # The reports before the resume count no more: one new failure does not pause it again.
        self.report(session, [result(url, 'failed', hardware_id)])
        self.assertIn(ACME_PACKAGE, self.offered(self.new_session()))

        self.assertEqual(self.command('pause', 'acme net.zip').returncode, 0)
        self.assertNotIn(ACME_PACKAGE, self.offered(self.new_session()))
        self.assertIn('acme net.zip: paused: an administrator paused it\n', self.command('list').stdout)
        self.assertEqual(self.command('pause', '../elsewhere.zip').returncode, 1)
        self.assertEqual(self.command('resume', 'generic.cab').returncode, 1)
        self.assertTrue(any('package acme net.zip paused: 2 of 3' in line for line in self.service.log))


if __name__ == '__main__':
    unittest.main()
