"""The operator's side of a run: an operator account, one package paused by hand, and the console's overview, the
machine that just ran and the catalogue, seen through the login form in headless Chromium and saved as screenshots."""
import json
import os
import secrets
import subprocess

from .catalogue import DAMAGED_PACKAGE

OPERATOR = 'operator'


def _service_command(run, args, stdin=None):
    result = subprocess.run([run.paths.service] + args + ['--data-dir', os.path.join(run.work, 'data')],
                            input=stdin, capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise RuntimeError('kelto-service %s: %s' % (' '.join(args), (result.stderr or result.stdout).strip()))


def show_console(run, folder):
    """Returns the pages the operator saw, each a dict of name, path (the screenshot), title and text."""
    password = secrets.token_urlsafe(18)  # the run's own: it is never shown or written down
    _service_command(run, ['user', 'add', OPERATOR, '--role', 'operator'], password + '\n')
    _service_command(run, ['package', 'pause', DAMAGED_PACKAGE, '--catalogue', os.path.join(run.work, 'catalogue')])
    os.makedirs(folder, exist_ok=True)
    env = dict(os.environ, KELTO_PLAYWRIGHT_DIR=run.paths.playwright, KELTO_CHROMIUM=run.paths.chromium)
    if run.certificates:
        env['HOME'] = run.browser_home  # its NSS database trusts the run's throwaway CA
    script = os.path.join(run.paths.repo, 'scripts', 'update-run', 'console_screens.mjs')
    result = subprocess.run(['node', script, run.service.base, OPERATOR, folder], input=password + '\n', env=env,
                            capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise RuntimeError('the console could not be shown: ' + result.stderr.strip()[-2000:])
    return json.loads(result.stdout)
