"""The whole system end to end: KeltoAgent.exe (win64) under Wine, kelto-service on loopback behind a relay
that keeps the bytes, an FTP mirror, headless Chromium behind Wine's browser hook, devices with older drivers.
Over HTTPS with a throwaway CA in the prefix's trusted roots, as the main job runs; one class over plain HTTP."""
import glob
import os
import re
import unittest
import xmlrpc.client
import zlib

from kelto_harness.update_run import catalogue, run as kelto_run, summary, trace as kelto_trace

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, '..', '..'))

WORK = os.environ.get('KELTO_E2E_WORK', os.path.join(REPO, 'build', 'e2e-work'))
HINT = 'Double click the icon to update drivers'


def paths():
    found = kelto_run.Paths(REPO, os.environ.get('KELTO_SERVICE_BINARY', ''),
                            os.environ.get('KELTO_E2E_WIN64_DIR', os.path.join(REPO, 'build', 'win64')))
    if found.missing():
        raise RuntimeError('the end-to-end test needs the win64 build (cmake --build --preset win64 --target '
                           'KeltoAgent KeltoWindowDriver) and kelto-service; missing: ' + ', '.join(found.missing()))
    return found


def setUpModule():
    kelto_run.end_on_signals()


def info(text):
    return ('Information', text)


# The sample catalogue's card reader package arrives damaged: 7-Zip fails on it, the other three install.
NOT_INSTALLED = ('1 of 4 drivers was not installed: Kelto SD Card Reader (7-Zip could not unpack the package (exit '
                 'code 2)). Please leave your feedback on results.')


def tool_runs(run, tool):
    return [e.fields[0] for e in run.events if e.kind == 'run' and tool in e.fields[0]]


class UpdateRunTest(unittest.TestCase):
    """Starts the peers and the Wine session for the class; each test class gets its own service set-up."""
    peers = {}
    tls = True

    @classmethod
    def setUpClass(cls):
        cls.harness = kelto_run.UpdateRun(paths(), WORK, cls.tls)
        try:
            cls.harness.start_peers(**cls.peers)
            cls.harness.prepare_prefix()
            cls.before = cls.harness.driver_states()
            cls.agent()
        except BaseException:
            cls.harness.close()
            raise

    @classmethod
    def agent(cls):
        pass

    @classmethod
    def tearDownClass(cls):
        cls.harness.close()

    def crash_dialog_text(self, name='run1'):
        with open(os.path.join(WORK, name + '-crash-dialog.txt')) as f:
            return f.read()


class HappyPath(UpdateRunTest):
    """A user double-clicks, picks every offered driver, answers No to the reboot; then runs again and picks nothing."""

    @classmethod
    def agent(cls):
        cls.first = cls.harness.run_agent(selection='all')
        cls.shown = cls.harness.wait_for_browser()
        cls.pages = cls.harness.opened_pages()
        cls.after = cls.harness.driver_states()
        cls.requests = cls.harness.relay.requests()
        cls.log = summary.service_requests(cls.harness.service.log)
        print(summary.render(cls.harness, cls.first, cls.before, cls.after, []))
        cls.explanation = cls.harness.explain_matching()
        cls.second = cls.harness.run_agent(selection='nothing')
        cls.second_pages = cls.harness.opened_pages()

    def calls(self):
        """(path, headers, call text) of each XML-RPC call the service received in the first run."""
        out = []
        for line, headers, body in self.requests:
            method, target, _ = line.split(' ', 2)
            if method == 'POST' and target.startswith('/xmlsearch/'):
                out.append((target, dict((k.lower(), v) for k, v in headers), body))
        return out

    def session_id(self):
        calls = self.calls()
        return xmlrpc.client.loads(zlib.decompress(calls[2][2]))[0][0]['sessionId']

    def test_the_run_ended_with_the_hint_restored_and_the_command_idle(self):
        self.assertFalse(self.first.timed_out)
        self.assertFalse(self.first.killed, 'the agent did not end after Exit')
        ends = [e.fields[0] for e in self.first.events if e.kind == 'update']
        self.assertEqual(ends, ['begin', 'end busy=0'])
        self.assertEqual(self.first.kinds('hint')[-1], HINT)
        self.assertEqual(self.first.kinds('animation'), ['start', 'stop'])

    def test_balloons_tell_the_run_in_order(self):
        self.assertEqual(self.first.balloons(), [
            info('Checking for new version of the program...'), info('Checking for drivers...'),
            info('Waiting for selection of drivers...'), info('Updating drivers...'), info('Downloading files...'),
            info('Installing drivers...'), ('Warning', NOT_INSTALLED)])

    def test_the_service_received_four_compressed_calls_as_the_agent_wrote_them(self):
        calls = self.calls()
        self.assertEqual([c[0] for c in calls], ['/xmlsearch/checkcompatibility', '/xmlsearch/checkdrivers',
                                                 '/xmlsearch/updatedrivers', '/xmlsearch/reportresults'])
        for path, headers, body in calls:
            with self.subTest(path=path):
                self.assertEqual(headers.get('content-encoding'), 'deflate')
                self.assertTrue(headers.get('content-type', '').startswith('text/xml'), headers)
                self.assertEqual(int(headers['content-length']), len(body))
                self.assertEqual(body[0], 0x78)  # one zlib stream (RFC 1950), default level
                text = zlib.decompress(body).decode('utf-8')
                self.assertTrue(text.startswith('<?xml version="1.0"'), text[:80])
        params = [xmlrpc.client.loads(zlib.decompress(c[2])) for c in calls]
        self.assertEqual([p[1] for p in params], ['kelto.checkCompatibility', 'kelto.checkDrivers',
                                                  'kelto.updateDrivers', 'kelto.reportResults'])
        compatibility, inventory, update, _ = (p[0][0] for p in params)
        self.assertEqual(compatibility['protocolVersion'], 65549)
        self.assertEqual(compatibility['softwareVersion'], 65536)
        self.assertIsNone(compatibility['sessionId'])
        self.assertRegex(inventory['systemId'], '^[0-9a-f]{32}$')
        reported = {d['device']['hardwareIds'].split(', ')[0]: d for d in inventory['hardware']
                    if 'VEN_FEED' in (d['device'].get('hardwareIds') or '')}
        self.assertEqual(len(reported), 4, sorted(reported))
        for device in self.harness.devices:
            entry = reported[device['hardwareIds'][0]]
            self.assertEqual(entry['driver']['version'], device['driver']['DriverVersion'])
        self.assertEqual(update, {'sessionId': self.session_id(), 'systemId': inventory['systemId']})

    def test_the_inventory_carries_the_true_version_after_the_described_members(self):
        text = zlib.decompress(self.calls()[1][2]).decode('utf-8')
        inventory = xmlrpc.client.loads(text)[0][0]
        self.assertEqual(list(inventory), ['sessionId', 'systemId', 'osVersion', 'hostName', 'systemLCID', 'userLCID',
                                           'memorySize', 'drivesInfo', 'sysInfo', 'hardware', 'osInfo'])
        os_info = inventory['osInfo']
        print('Wine: osVersion %r, osInfo %r' % (inventory['osVersion'], os_info))
        self.assertEqual(list(os_info), ['majorVersion', 'minorVersion', 'buildNumber', 'productType', 'suiteMask',
                                         'architecture'])
        self.assertEqual(os_info['architecture'], 'amd64')  # the 64-bit build under 64-bit Wine
        # The prefix's own version is older than the manifest's newest: both calls tell the same one.
        short = {(6, 1, 1): 'W7x64', (6, 1, 3): 'W2k8R2x64'}
        key = (os_info['majorVersion'], os_info['minorVersion'], os_info['productType'])
        self.assertEqual(inventory['osVersion'], short.get(key), key)

    def test_kelto_service_explains_the_matching_of_each_device(self):
        self.assertIsNotNone(self.explanation, 'kelto-service --explain failed')
        devices = {part.split('\n', 1)[0].split(': ', 1)[1]: part for part in self.explanation.split('\nDevice ')[1:]}
        for device in self.harness.devices:
            with self.subTest(device=device['description']):
                part = devices[device['description']]
                self.assertIn('decoration NTamd64, rank ', part)
                self.assertIn('      chosen: ', part)
                self.assertIn('passed over: section [', part)  # the NTx86 section of the same INF
                self.assertIn('  result: offered', part)

    def test_the_selection_page_was_opened_and_answered_the_held_call(self):
        session = self.session_id()
        self.assertRegex(self.harness.test_site, r'^https://127\.0\.0\.1:\d+$')
        self.assertEqual(self.pages, [self.harness.test_site + '/driversearch/id/' + session,
                                      self.harness.test_site + '/feedback/id/' + session])
        self.assertIsNotNone(self.shown, 'the headless browser reported nothing')
        self.assertEqual(len(self.shown['preselected']), 4)
        self.assertIn('4 drivers', self.shown['text'])
        self.assertTrue(os.path.getsize(self.harness.screenshot) > 0)
        update = [l for l in self.log if l[1] == '/xmlsearch/updatedrivers']
        self.assertEqual(update[0][2], 200)

    def test_every_package_was_fetched_over_https_or_ftp_with_its_catalogue_size(self):
        fetched = [(e.fields[0], int(e.fields[1])) for e in self.first.events if e.kind == 'get']
        expected = sorted(self.harness.package_sizes.values())
        self.assertEqual(sorted(size for _, size in fetched), expected)
        https = [url for url, _ in fetched if url.startswith(self.harness.test_site + '/packages/')]
        ftp = [url for url, _ in fetched if url.startswith('ftp://127.0.0.1:%d/' % self.harness.ftp.port)]
        self.assertEqual((len(https), len(ftp)), (3, 1), fetched)
        self.assertEqual([name for _, name, _ in self.harness.ftp.sent], ['keltousb-1.8.2.0.zip'])
        http = [l for l in self.log if l[0] == 'GET' and l[1].startswith('/packages/')]
        self.assertEqual(len(http), 3)

    def test_each_package_was_unpacked_and_devcon_ran_once_per_inf_it_holds(self):
        unpack, devcon, remove = (tool_runs(self.first, tool) for tool in ('7z.exe', 'devcon.exe', 'rmdir'))
        # Four packages unpacked and their folders removed; devcon for the three that unpacked.
        self.assertEqual((len(unpack), len(devcon), len(remove)), (4, 3, 4))
        fetched = [e.fields[0] for e in self.first.events if e.kind == 'get']
        for i, url in enumerate(fetched):
            ext = os.path.splitext(url)[1]  # the catalogue's file names match their content (PK, MSCF)
            self.assertIn('7z.exe x "', unpack[i])
            self.assertIn('\\Download\\%d%s" -y -o"' % (i, ext), unpack[i])
            self.assertIn('rmdir /s /q "', remove[i])
        # The downloads stay under their final names; the unpack folder is gone again.
        work = glob.glob(os.path.join(WORK, 'wine', 'prefix', 'drive_c', 'users', '*', 'Temp', 'Keltoagent'))
        self.assertEqual(len(work), 1)
        self.assertEqual(sorted(os.listdir(os.path.join(work[0], 'Download'))),
                         sorted('%d%s' % (i, os.path.splitext(url)[1]) for i, url in enumerate(fetched)))
        self.assertFalse(os.path.exists(os.path.join(work[0], 'Package')))
        infs = {'keltonet': 'x64\\keltonet.inf', 'keltoaud': 'keltoaud.inf', 'keltousb': 'keltousb.inf'}
        for line in devcon:
            self.assertIn('devcon.exe update "', line)
        self.assertEqual(sorted(l.split('\\Package\\')[1].split('"')[0] for l in devcon), sorted(infs.values()))

    def test_wine_recorded_the_new_drivers(self):
        versions = {'Net': ('keltonet', '2.4.0.0', 'Kelto Gigabit Network Adapter'),
                    'MEDIA': ('keltoaud', '6.0.1.8', 'Kelto High Definition Audio Codec'),
                    'USB': ('keltousb', '1.8.2.0', 'Kelto USB 3.0 eXtensible Host Controller')}
        for device in self.harness.devices:
            with self.subTest(device=device['instance']):
                before, after = self.before[device['instance']], self.after[device['instance']]
                self.assertNotIn('KeltoPackageVersion', before['Driver'])
                if device['class'] not in versions:  # the card reader keeps its old driver
                    self.assertEqual(after, before)
                    continue
                name, version, description = versions[device['class']]
                self.assertEqual(after['Driver'].get('KeltoPackageVersion'), version)
                self.assertEqual(after['Driver'].get('InfPath'), name + '.inf')
                self.assertEqual(after['DeviceDesc'], description)
        inf_dir = os.path.join(WORK, 'wine', 'prefix', 'drive_c', 'windows', 'inf')
        for name in ('keltonet.inf', 'keltoaud.inf', 'keltousb.inf'):
            self.assertTrue(os.path.exists(os.path.join(inf_dir, name)), name)

    def test_the_reboot_question_was_answered_no_after_the_feedback_page(self):
        self.assertEqual(self.first.answered,
                         ['answered Confirmation|3 of 4 drivers are installed. Do you want to reboot?|No'])
        kinds = [e.kind for e in self.first.events if e.kind in ('open', 'ask')]
        self.assertEqual(kinds, ['open', 'open', 'ask'])

    def test_every_outcome_is_told_in_the_trace_and_reported_with_the_drivers_before_and_after(self):
        told = {r.device: r for r in kelto_trace.install_results(self.first.events)}
        self.assertEqual({d: r.outcome for d, r in told.items()}, {
            'Kelto Gigabit Network Adapter': 'installed', 'High Definition Audio Device': 'installed',
            'Kelto USB 3.0 eXtensible Host Controller': 'installed', 'Kelto SD Card Reader': 'unpack-failed'})
        self.assertEqual(told['Kelto USB 3.0 eXtensible Host Controller'].before, 'oem4.inf 1.0.0.12')
        self.assertEqual(told['Kelto USB 3.0 eXtensible Host Controller'].after, 'keltousb.inf 1.0.0.12')
        self.assertEqual(told['Kelto SD Card Reader'].after, 'oem5.inf 1.1.0.0')
        # Wine's System Restore refuses every point; the run goes on and says so.
        self.assertEqual(kelto_trace.restore_point(self.first.events),
                         ('not made', 'System Restore made no restore point and gave no reason'))
        report = xmlrpc.client.loads(zlib.decompress(self.calls()[3][2]))[0][0]
        self.assertEqual(report['sessionId'], self.session_id())
        self.assertEqual(report['restorePoint'], {
            'created': False, 'reason': 'System Restore made no restore point and gave no reason'})
        results = {r['device']: r for r in report['results']}
        self.assertEqual(sorted(r['outcome'] for r in results.values()), ['installed'] * 3 + ['unpack-failed'])
        card = results['Kelto SD Card Reader']
        self.assertEqual(card['reason'], '7-Zip could not unpack the package (exit code 2)')
        self.assertEqual(card['infPath'], 'keltocard.inf')
        self.assertRegex(card['packageSha256'], '^[0-9a-f]{64}$')
        self.assertEqual(card['driverBefore']['driverVersion'], '1.1.0.0')
        usb = results['Kelto USB 3.0 eXtensible Host Controller']
        self.assertEqual((usb['driverBefore']['infPath'], usb['driverAfter']['infPath']), ('oem4.inf', 'keltousb.inf'))
        self.assertFalse(usb['restartNeeded'])
        # kelto-service took the report and counted the damaged package's failure.
        self.assertEqual(kelto_trace.report(self.first.events)[0], 'taken')
        counts = self.harness.package_counts()
        self.assertIn('  PCI\\VEN_FEED&DEV_4004&CC_080501: 1 installs, 1 failed, 0 rolled back', counts)

    def test_a_second_run_with_nothing_selected_ends_with_no_drivers_selected(self):
        self.assertFalse(self.second.timed_out)
        self.assertEqual(self.second.balloons()[-1], info('No drivers selected.'))
        self.assertEqual([e for e in self.second.events if e.kind in ('get', 'run')], [])
        self.assertEqual(len(self.second_pages), 1)
        self.assertIn('/driversearch/id/', self.second_pages[0])
        self.assertEqual(self.second.kinds('hint')[-1], HINT)


def reassign_package(reply, package):
    """The reply with the named package offered for another device, as a man in the middle that swaps in a
    same-named package signed for another device would make it: the last character of its hardware id changed."""
    def changed(match):
        return match.group(1) + (b'Y' if match.group(2) == b'X' else b'X') + match.group(3)
    pattern = (rb'(<string>[^<]*' + re.escape(package) +
               rb'[^<]*</string>.*?<name>matchingDeviceId</name><value><string>[^<]*)([^<])(</string>)')
    return re.sub(pattern, changed, reply, count=1, flags=re.S)


class TamperedPackages(UpdateRunTest):
    """The service signs all three packages; then the mirror's keltousb package changes one byte, and a man in the
    middle offers the keltonet package for another device. Both are refused; the audio package installs."""

    @classmethod
    def agent(cls):
        mirrored = os.path.join(cls.harness.work, 'catalogue', catalogue.MIRROR_FOLDER, 'keltousb-1.8.2.0.zip')
        with open(mirrored, 'r+b') as f:
            f.seek(40)
            byte = f.read(1)
            f.seek(40)
            f.write(bytes([byte[0] ^ 0xFF]))
        cls.harness.relay.rewrite_replies = lambda chunk: reassign_package(chunk, b'keltonet')
        cls.run_ = cls.harness.run_agent(selection='all')
        cls.after = cls.harness.driver_states()

    def test_both_are_refused_with_an_error_balloon_naming_the_device_and_the_run_goes_on(self):
        errors = [text for title, text in self.run_.balloons() if title == 'Error']
        self.assertEqual(len(errors), 2, self.run_.balloons())
        self.assertTrue(all('failed its authenticity check and was not installed.' in e for e in errors), errors)
        warnings = [text for title, text in self.run_.balloons() if title == 'Warning']
        self.assertEqual(len(warnings), 1, self.run_.balloons())
        self.assertTrue(warnings[0].startswith('3 of 4 drivers were not installed: '), warnings)
        self.assertEqual(sorted('DEV_1001' in e for e in errors), [False, True], 'one names the network adapter')
        self.assertEqual(sorted('DEV_3003' in e for e in errors), [False, True], 'one the USB controller')
        self.assertTrue(any('/feedback/id/' in page for page in self.harness.opened_pages()))
        checks = [c[0] for c in kelto_trace.package_checks(self.run_.events)]
        # The changed bytes fail on their digest before any signature is checked.
        self.assertEqual(sorted(checks), ['refused', 'verified', 'verified'])  # the card reader's package too

    def test_only_the_signed_packages_were_unpacked_and_only_the_undamaged_one_installed(self):
        self.assertEqual(len(tool_runs(self.run_, '7z.exe x "')), 2)  # the audio and the damaged card package
        devcon = tool_runs(self.run_, 'devcon.exe')
        self.assertEqual(len(devcon), 1, devcon)
        self.assertIn('keltoaud.inf', devcon[0])
        outcomes = sorted(r.outcome for r in kelto_trace.install_results(self.run_.events))
        self.assertEqual(outcomes, ['installed', 'package-refused', 'package-refused', 'unpack-failed'])
        for device in self.harness.devices:
            with self.subTest(device=device['instance']):
                installed = self.after[device['instance']]['Driver'].get('KeltoPackageVersion')
                self.assertEqual(installed, '6.0.1.8' if device['class'] == 'MEDIA' else None)
        work = glob.glob(os.path.join(WORK, 'wine', 'prefix', 'drive_c', 'users', '*', 'Temp', 'Keltoagent'))
        self.assertEqual(len(os.listdir(os.path.join(work[0], 'Download'))), 2, 'refused packages are deleted')


class ServiceDown(UpdateRunTest):
    peers = {'mode': 'down'}

    @classmethod
    def agent(cls):
        cls.result = cls.harness.run_agent(selection='never', wait_for='crash', timeout=120)

    def test_the_crash_report_dialog_shows_the_parse_error(self):
        self.assertFalse(self.result.timed_out)
        self.assertIn('Error parsing response from server.', self.crash_dialog_text())
        self.assertEqual(self.harness.opened_pages(), [])


class ServiceFault(UpdateRunTest):
    peers = {'mode': 'fault'}

    @classmethod
    def agent(cls):
        cls.result = cls.harness.run_agent(selection='never', wait_for='crash', timeout=120)

    def test_the_crash_report_dialog_shows_the_fault(self):
        self.assertFalse(self.result.timed_out)
        self.assertIn('Error 7 - The driver database is being updated.', self.crash_dialog_text())
        self.assertEqual(self.harness.fault.requests, ['/xmlsearch/checkcompatibility'])


class HeldCallTimesOut(UpdateRunTest):
    """Over plain HTTP, as the main job runs with --plain-http."""
    peers = {'hold_timeout': 3}
    tls = False

    @classmethod
    def agent(cls):
        cls.result = cls.harness.run_agent(selection='never', timeout=120)

    def test_the_run_ends_with_timeout_expired(self):
        self.assertRegex(self.harness.test_site, r'^http://')
        self.assertFalse(self.result.timed_out)
        self.assertEqual(self.result.balloons()[-1], info('Timeout expired.'))
        self.assertEqual([e for e in self.result.events if e.kind == 'get'], [])
        self.assertEqual(self.result.kinds('hint')[-1], HINT)


class ExitWhileHeld(UpdateRunTest):
    @classmethod
    def agent(cls):
        cls.result = cls.harness.run_agent(selection='never', wait_for='held', timeout=120)

    def test_exit_ends_the_process_without_download_or_further_page(self):
        self.assertFalse(self.result.timed_out)
        self.assertFalse(self.result.killed, 'the agent did not end after Exit')
        self.assertEqual(self.result.kinds('abort'), ['in flight'])
        self.assertEqual([e for e in self.result.events if e.kind in ('get', 'run', 'ask')], [])
        pages = self.harness.opened_pages()
        self.assertEqual(len(pages), 1)
        self.assertIn('/driversearch/id/', pages[0])
        self.assertNotIn(info('Updating drivers...'), self.result.balloons())


class SelfUpdateDeclined(UpdateRunTest):
    peers = {'offered_version': '1.1'}

    @classmethod
    def agent(cls):
        cls.result = cls.harness.run_agent(selection='nothing', timeout=180)

    def test_the_offer_is_declined_and_the_driver_search_goes_on(self):
        self.assertEqual(self.result.answered,
                         ['answered Confirmation|Available a new version of the program. Update?|No'])
        targets = [l[1] for l in summary.service_requests(self.harness.service.log) if l[1].startswith('/xmlsearch/')]
        self.assertEqual(targets, ['/xmlsearch/checkcompatibility', '/xmlsearch/checkdrivers',
                                   '/xmlsearch/updatedrivers'])
        self.assertEqual(self.result.balloons()[-1], info('No drivers selected.'))


if __name__ == '__main__':
    unittest.main(verbosity=2)
