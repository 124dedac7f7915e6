"""Rings and package states against the real service on the storage it is given: a pilot package reaches the pilot
ring only until it is promoted, a paused or blocked one reaches nobody, an unattended ring's held call is answered at
once, and every change is in the audit log."""
import os
import subprocess
import unittest

from kelto_harness.service import (ServiceTestCase, ACME_DEVICE, GENERIC_DEVICE, HeldCall, get, inventory, loads, rpc,
                                   service_binary, service_database, stored_rows, submit)

ACME = 'acme net.zip'
GENERIC = 'generic.cab'


class RingsTest(ServiceTestCase):
    extra = ('--new-package-state', 'pilot', '--pilot-machines', 'LAB-*,{PILOT-ID}')

    def check_in(self, host, system_id):
        """A real kelto.checkDrivers call of that machine: its session and the packages it was offered."""
        call = inventory([ACME_DEVICE, GENERIC_DEVICE], host=host)
        call['systemId'] = system_id
        status, body = rpc(self.base, '/xmlsearch/checkdrivers', 'kelto.checkDrivers', call)
        self.assertEqual(status, 200, body)
        session = loads(body)['sessionId']
        offered = {p.decode() for (p,) in stored_rows(self.root, 'SELECT package FROM offers WHERE session_id = ?',
                                                       (session,))}
        return session, offered

    def command(self, *words):
        args = [service_binary()] + list(words) + ['--data-dir', os.path.join(self.root, 'data'),
                                                   '--catalogue', os.path.join(self.root, 'catalogue')]
        database = service_database(self.root)
        if database:
            args += ['--database', database]
        return subprocess.run(args, capture_output=True, text=True, timeout=60)

    def newest_audit(self, subject):
        rows = stored_rows(self.root, 'SELECT user_name, action, before_value, after_value FROM audit_log '
                                      'WHERE subject = ? ORDER BY id DESC', (subject,))
        return tuple(v.decode() for v in rows[0]) if rows else None


class PilotAndBroad(RingsTest):
    def test_a_pilot_package_reaches_the_pilot_ring_only_until_an_operator_promotes_it(self):
        self.assertNotIn(ACME, self.check_in('OFFICE-1', '{BROAD-1}')[1])
        self.assertIn(ACME, self.check_in('LAB-7', '{LAB-7-ID}')[1])  # by host name
        self.assertIn(ACME, self.check_in('ANYHOST', '{PILOT-ID}')[1])  # by system id

        result = self.command('package', 'promote', ACME)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(ACME, self.check_in('OFFICE-1', '{BROAD-1}')[1])
        self.assertEqual(self.newest_audit(ACME), ('(command line)', 'package.promote', 'pilot', 'broad'))

        again = self.command('package', 'promote', ACME)
        self.assertEqual(again.returncode, 1)
        self.assertIn('not in pilot but broad', again.stderr)


class PausedAndBlocked(RingsTest):
    def test_paused_and_blocked_packages_are_offered_to_no_ring(self):
        self.assertIn(GENERIC, self.check_in('LAB-1', '{LAB-1-ID}')[1])
        self.assertEqual(self.command('package', 'pause', GENERIC).returncode, 0)
        self.assertNotIn(GENERIC, self.check_in('LAB-1', '{LAB-1-ID}')[1])
        self.assertEqual(self.newest_audit(GENERIC), ('(command line)', 'package.pause', 'offered', 'paused'))
        self.assertEqual(self.command('package', 'resume', GENERIC).returncode, 0)
        self.assertIn(GENERIC, self.check_in('LAB-1', '{LAB-1-ID}')[1])

        self.assertEqual(self.command('package', 'block', GENERIC).returncode, 0)
        self.assertEqual(self.newest_audit(GENERIC), ('(command line)', 'package.block', 'pilot', 'blocked'))
        self.assertNotIn(GENERIC, self.check_in('LAB-1', '{LAB-1-ID}')[1])
        self.assertNotIn(GENERIC, self.check_in('OFFICE-9', '{BROAD-9}')[1])
        refused = self.command('package', 'promote', GENERIC)
        self.assertEqual(refused.returncode, 1)
        self.assertNotIn(GENERIC, self.check_in('OFFICE-9', '{BROAD-9}')[1])


class MovedMachines(RingsTest):
    def test_an_operator_moves_a_machine_between_rings(self):
        unknown = self.command('ring', 'set', '{NOT-YET}', 'pilot')
        self.assertEqual(unknown.returncode, 1)
        self.assertIn('has checked in', unknown.stderr)
        self.assertEqual(self.command('ring', 'set', '{X}', 'canary').returncode, 2)

        self.check_in('OFFICE-2', '{BROAD-2}')
        result = self.command('ring', 'set', '{BROAD-2}', 'pilot')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.newest_audit('{BROAD-2}'), ('(command line)', 'machine.ring', 'broad', 'pilot'))
        self.assertEqual(self.check_in('OFFICE-2', '{BROAD-2}')[1], {ACME, GENERIC})
        self.assertEqual(stored_rows(self.root, 'SELECT ring, ring_pinned FROM machines WHERE system_id = ?',
                                     ('{BROAD-2}',)), [(b'pilot', 1)])
        self.assertEqual(self.command('ring', 'list').stdout, 'pilot: 1 machine\nbroad: 0 machines\n')


class UnattendedRing(RingsTest):
    def test_an_unattended_ring_gets_the_recommended_offers_at_once(self):
        result = self.command('ring', 'unattended', 'pilot', 'on')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.newest_audit('pilot'), ('(command line)', 'ring.unattended', 'off', 'on'))
        try:
            session, offered = self.check_in('LAB-3', '{LAB-3-ID}')
            self.assertTrue(offered)
            held = HeldCall(self.base, session, timeout=10)
            held.start()
            held.join(5)
            self.assertFalse(held.is_alive(), 'the held call of an unattended ring waited')
            self.assertEqual(held.status, 200)
            recommended = stored_rows(self.root, 'SELECT url FROM offers WHERE session_id = ? AND recommended = 1',
                                      (session,))
            self.assertEqual(sorted(f['url'] for f in loads(held.body)['files']),
                             sorted(self.base + url.decode() for (url,) in recommended))
            status, page = get(self.base + '/driversearch/id/' + session)
            self.assertIn(b'installs drivers unattended', page)
        finally:
            self.assertEqual(self.command('ring', 'unattended', 'pilot', 'off').returncode, 0)

        session, _ = self.check_in('LAB-3', '{LAB-3-ID}')
        held = HeldCall(self.base, session, timeout=10)
        held.start()
        held.join(1)
        self.assertTrue(held.is_alive(), 'an attended ring was answered without a selection')
        submit(self.base, session, 'cancel')
        held.join(5)


class AutomaticPromotion(RingsTest):
    extra = RingsTest.extra + ('--promote-after-installs', '1', '--pause-after-installs', '0')

    def test_a_pilot_package_installed_without_failure_is_promoted_and_reaches_the_broad_ring(self):
        self.assertNotIn(ACME, self.check_in('OFFICE-5', '{BROAD-5}')[1])
        session, _ = self.check_in('LAB-5', '{LAB-5-ID}')
        [(ordinal, url, hardware_id)] = stored_rows(
            self.root, 'SELECT ordinal, url, matching_device_id FROM offers WHERE session_id = ? AND package = ?',
            (session, ACME))
        self.assertEqual(submit(self.base, session, 'install', [int(ordinal)])[0], 200)
        status, body = rpc(self.base, '/xmlsearch/reportresults', 'kelto.reportResults', {
            'sessionId': session, 'systemId': '{LAB-5-ID}', 'operation': 'install',
            'restorePoint': {'created': True, 'reason': ''},
            'results': [{'packageUrl': self.base + url.decode(), 'packageSha256': 'ab' * 32,
                         'hardwareId': hardware_id.decode(), 'infPath': 'x64\\acmenet.inf', 'outcome': 'installed',
                         'windowsError': 0, 'restartNeeded': False, 'reason': '', 'device': 'Acme',
                         'driverBefore': {'infPath': 'oem7.inf', 'driverVersion': '1.0', 'driverDate': '1-1-2008',
                                          'providerName': 'Acme'},
                         'driverAfter': {'infPath': 'oem8.inf', 'driverVersion': '2.0', 'driverDate': '1-1-2009',
                                         'providerName': 'Acme'}}]})
        self.assertEqual(status, 200, body)
        self.assertIn(ACME, self.check_in('OFFICE-5', '{BROAD-5}')[1])
        self.assertEqual(self.newest_audit(ACME), ('(service)', 'package.promote', 'pilot', 'broad'))
        self.assertEqual(stored_rows(self.root, 'SELECT last_result FROM machines WHERE system_id = ?',
                                     ('{LAB-5-ID}',)), [(b'1 installed',)])


if __name__ == '__main__':
    unittest.main()
