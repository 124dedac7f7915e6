"""The selection page in headless Chromium: what a user ticks is exactly what the held call receives."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import xmlrpc.client

from kelto_harness.service import (ACME_DEVICE, FAST_DEVICE, GENERIC_DEVICE, HeldCall, ServiceProcess, build_catalogue,
                                   inventory, rpc)

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, '..', '..', '..'))
CHROMIUM = shutil.which('chromium')
PLAYWRIGHT = os.environ.get('KELTO_PLAYWRIGHT_DIR', os.path.join(REPO, 'build', 'playwright'))


@unittest.skipIf(CHROMIUM is None, 'chromium is not installed (scripts/install-deps.sh installs it): browser test skipped')
class SelectionPageInChromium(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(os.path.join(PLAYWRIGHT, 'node_modules', 'playwright-core')):
            raise RuntimeError('playwright-core is missing: run scripts/install-playwright.sh')
        cls.root = tempfile.mkdtemp(prefix='kelto-browser-')
        build_catalogue(os.path.join(cls.root, 'catalogue'))
        cls.service = ServiceProcess(cls.root).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def run_browser(self, session, button, offers):
        env = dict(os.environ, KELTO_PLAYWRIGHT_DIR=os.path.join(PLAYWRIGHT, 'node_modules'), KELTO_CHROMIUM=CHROMIUM)
        screenshot = os.environ.get('KELTO_SCREENSHOT', '')
        result = subprocess.run(['node', os.path.join(HERE, 'select_in_browser.mjs'),
                                 self.service.base + '/driversearch/id/' + session, button, ','.join(offers), screenshot],
                                env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout.strip().splitlines()[-1])

    def start_session(self):
        status, body = rpc(self.service.base, '/xmlsearch/checkdrivers', 'kelto.checkDrivers',
                           inventory([ACME_DEVICE, FAST_DEVICE, GENERIC_DEVICE]))
        session = xmlrpc.client.loads(body)[0][0]['sessionId']
        held = HeldCall(self.service.base, session)
        held.start()
        time.sleep(0.2)
        return session, held

    def test_install_selected_answers_the_held_call_with_the_ticked_offers(self):
        session, held = self.start_session()
        shown = self.run_browser(session, 'install', ['1', '2'])
        self.assertEqual(shown['preselected'], ['0', '1', '2'])  # all three are recommended
        self.assertIn('2 drivers', shown['text'])
        held.join(20)
        files = xmlrpc.client.loads(held.body)[0][0]['files']
        self.assertEqual([f['matchingDeviceId'] for f in files],
                         ['PCI\\VEN_1234&DEV_0002&SUBSYS_00011234', 'PCI\\VEN_1234&DEV_0001&REV_99'])

    def test_cancel_answers_no_packages(self):
        session, held = self.start_session()
        shown = self.run_browser(session, 'cancel', ['0'])
        self.assertIn('cancelled', shown['text'])
        held.join(20)
        self.assertEqual(xmlrpc.client.loads(held.body)[0][0], {'files': []})


if __name__ == '__main__':
    unittest.main(verbosity=2)
