"""The console's login form in headless Chromium: a user signs in through the real form, sees the page naming them,
and signs out, after which the console sends the browser back to the login."""
import json
import os
import shutil
import subprocess
import unittest

from kelto_harness.account_client import TEST_SCRYPT, user_command
from kelto_harness.service import ServiceTestCase

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, '..', '..', '..'))
CHROMIUM = shutil.which('chromium')
PLAYWRIGHT = os.environ.get('KELTO_PLAYWRIGHT_DIR', os.path.join(REPO, 'build', 'playwright'))


@unittest.skipIf(CHROMIUM is None, 'chromium is not installed (scripts/install-deps.sh installs it): browser test skipped')
class ConsoleLoginInChromium(ServiceTestCase):
    extra = TEST_SCRYPT

    def test_login_through_the_form_shows_the_user_and_logout_ends_it(self):
        if not os.path.exists(os.path.join(PLAYWRIGHT, 'node_modules', 'playwright-core')):
            raise RuntimeError('playwright-core is missing: run scripts/install-playwright.sh')
        added = user_command(self.root, 'add', 'operator1', '--role', 'operator', password='browser password')
        self.assertEqual(added.returncode, 0, added.stderr)
        env = dict(os.environ, KELTO_PLAYWRIGHT_DIR=os.path.join(PLAYWRIGHT, 'node_modules'), KELTO_CHROMIUM=CHROMIUM)
        result = subprocess.run(['node', os.path.join(HERE, 'login_in_browser.mjs'), self.base, 'operator1',
                                 'browser password', os.environ.get('KELTO_SCREENSHOT', '')],
                                env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        seen = json.loads(result.stdout.strip().splitlines()[-1])
        self.assertEqual(seen['loginUrl'], self.base + '/console/login')
        self.assertEqual(seen['signedIn'], {'url': self.base + '/console/', 'user': 'operator1', 'role': 'operator'})
        self.assertEqual(seen['cookie'], {'httpOnly': True, 'sameSite': 'Strict', 'path': '/console'})
        self.assertEqual(seen['afterLogout'], self.base + '/console/login')
        self.assertEqual(seen['afterLogoutVisit'], self.base + '/console/login')
        self.assertEqual(seen['cookiesLeft'], 0)


if __name__ == '__main__':
    unittest.main()
