"""One update run of the real agent under Wine against kelto-service, set up and torn down as a unit."""
import atexit
import os
import shutil
import signal
import ssl
import stat
import subprocess
import sys
import time

from . import catalogue, certificates, peers, recorder, trace, wine

ALL_OFFERS = ','.join(str(i) for i in range(32))


def end_on_signals():
    """SIGTERM and SIGHUP (a test runner's time-out, a closed terminal) end the process through its clean-up."""
    def leave(signum, _frame):
        raise SystemExit(128 + signum)
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, leave)


class Paths:
    """Where the run finds its programs: the native build (service), the win64 build (agent, window driver, the
    helper that trusts a CA in the prefix)."""

    def __init__(self, repo, service, win64_dir):
        self.repo = os.path.abspath(repo)
        self.samples = os.path.join(self.repo, 'samples')
        self.service = service
        self.agent = os.path.join(win64_dir, 'agent', 'KeltoAgent.exe')
        self.window_driver = os.path.join(win64_dir, 'tests', 'win', 'e2e', 'KeltoWindowDriver.exe')
        self.trust_root = os.path.join(win64_dir, 'tests', 'win', 'support', 'kelto_trust_root.exe')
        # The throwaway key the win64 build made; its agent carries the public half and verifies every package.
        self.package_key = os.path.join(win64_dir, 'keys', 'package-key.pem')
        self.update_key = os.path.join(win64_dir, 'keys', 'update-key.pem')
        self.select_page = os.path.join(self.repo, 'tests', 'native', 'service', 'select_in_browser.mjs')
        self.playwright = os.path.join(self.repo, 'build', 'playwright', 'node_modules')
        self.chromium = shutil.which('chromium') or '/usr/bin/chromium'

    def missing(self, tls=True):
        needed = (self.service, self.agent, self.window_driver, self.select_page) + ((self.trust_root,) if tls else ())
        return [p for p in needed if not os.path.exists(p)]


class AgentRun:
    """What one start of the agent left behind."""

    def __init__(self, events, answered, exit_code, timed_out, killed):
        self.events, self.answered, self.exit_code, self.timed_out = events, answered, exit_code, timed_out
        self.killed = killed  # the agent did not end after Exit and was ended with the session

    def balloons(self):
        return trace.balloons(self.events)

    def kinds(self, kind):
        return trace.texts(self.events, kind)


class UpdateRun:
    def __init__(self, paths, work, tls=True):
        """tls: the agent reaches the service over HTTPS, trusting a throwaway CA made in work/tls; else plain HTTP."""
        self.paths, self.work = paths, os.path.abspath(work)
        self.certificates = certificates.LoopbackCertificates(os.path.join(self.work, 'tls')) if tls else None
        self.session = wine.Session(paths.repo, os.path.join(self.work, 'wine'))
        self.service = self.ftp = self.relay = self.fault = self.releases = None
        self.helpers = []
        self.runs = 0
        atexit.register(self.close)  # also when the caller dies of an error it did not expect
        self.browser_dir = os.path.join(self.work, 'browser')
        # Chromium's own trusted roots (an NSS database under $HOME) hold the run's CA.
        self.browser_home = os.path.join(self.browser_dir, 'home')
        self.screenshot = os.path.join(self.work, 'selection-page.png')
        self.explanation = os.path.join(self.work, 'explanation.txt')
        self.package_sizes = {}
        self.devices = wine.load_devices(paths.samples)
        self.test_site = None

    # --- peers -------------------------------------------------------------------------------------------
    def start_peers(self, hold_timeout=900, offered_version='1.0', mode='service'):
        """mode: 'service' (kelto-service behind the recording relay), 'down' (nothing listens), 'fault'."""
        os.makedirs(self.work, exist_ok=True)
        if self.certificates:
            self.certificates.ensure()
        if mode == 'down':
            self.test_site = '%s://127.0.0.1:%d' % ('https' if self.certificates else 'http', peers.closed_port())
            return
        if mode == 'fault':
            self.fault = peers.FaultService(7, 'The driver database is being updated', self._server_tls())
            self.test_site = self.fault.base
            return
        cat = os.path.join(self.work, 'catalogue')
        self.package_sizes = catalogue.build_catalogue(self.paths.samples, cat)
        releases = os.path.join(self.work, 'releases')
        shutil.rmtree(releases, ignore_errors=True)
        os.makedirs(releases)
        with open(os.path.join(releases, 'release.conf'), 'w') as f:
            f.write('softwareVersion = %s\nminSoftwareVersion = 1.0\nminProtocolVersion = 65549\n' % offered_version)
        # The release as it ships: the agent with an update manifest signed by the build's update key. An offer of
        # another version than the built agent's is one the user declines, so it hands out no files: a signed
        # manifest must name the executable's own version.
        if os.path.exists(self.paths.update_key) and offered_version == '1.0':
            shutil.copy(self.paths.agent, os.path.join(releases, 'KeltoAgent.exe'))
            with open(os.path.join(releases, 'release.conf'), 'a') as f:
                f.write('file = KeltoAgent.exe\n')
            subprocess.run([sys.executable, os.path.join(self.paths.repo, 'scripts', 'sign-release.py'), releases,
                            self.paths.update_key], check=True)
        self.releases = releases
        shutil.rmtree(os.path.join(self.work, 'data'), ignore_errors=True)
        self.ftp = peers.FtpServer(os.path.join(cat, catalogue.MIRROR_FOLDER))
        # The relay's port is known before the service starts, so the service hands out addresses through it.
        upstream = ssl.create_default_context(cafile=self.certificates.ca_pem) if self.certificates else None
        self.relay = recorder.Recorder(self._server_tls(), upstream)
        self.service = peers.Service(self.paths.service, self.work, cat, releases,
                                     os.path.join(self.work, 'service.log'), hold_timeout,
                                     ['--public-url', self.relay.base,
                                      '--package-mirror', '%s=%s' % (catalogue.MIRROR_FOLDER, self.ftp.base)]
                                     + (['--signing-key', self.paths.package_key]
                                        if os.path.exists(self.paths.package_key) else []), self.certificates)
        self.service.start()
        self.relay.upstream = ('127.0.0.1', self.service.port)
        self.test_site = self.relay.base

    def _server_tls(self):
        """What the agent's side of the service speaks: TLS with the loopback certificate, or None for plain HTTP."""
        if not self.certificates:
            return None
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.certificates.certificate, self.certificates.key)
        return context

    # --- Wine ----------------------------------------------------------------------------------------------
    def _write_browser_hook(self):
        os.makedirs(self.browser_dir, exist_ok=True)
        hook = os.path.join(self.browser_dir, 'open-url.sh')
        q = lambda p: "'" + p.replace("'", "'\\''") + "'"
        with open(hook, 'w') as f:
            f.write('#!/bin/sh\n'
                    '# Wine\'s browser hook: records each address; a selection page goes to headless Chromium,\n'
                    '# which picks as ' + q(os.path.join(self.browser_dir, 'choice')) + ' says.\n'
                    'printf \'%s\\n\' "$1" >> ' + q(os.path.join(self.browser_dir, 'opened.log')) + '\n'
                    'case "$1" in */driversearch/id/*) ;; *) exit 0 ;; esac\n'
                    'read -r button offers < ' + q(os.path.join(self.browser_dir, 'choice')) + ' || exit 0\n'
                    '[ "$button" = none ] && exit 0\n'
                    + ('HOME=' + q(self.browser_home) + ' ' if self.certificates else '') +
                    'KELTO_PLAYWRIGHT_DIR=' + q(self.paths.playwright) + ' KELTO_CHROMIUM=' + q(self.paths.chromium) +
                    ' setsid timeout 120 node ' + q(self.paths.select_page) + ' "$1" "$button" "$offers" ' +
                    q(self.screenshot) + ' > ' + q(os.path.join(self.browser_dir, 'shown.json')) + ' 2> ' +
                    q(os.path.join(self.browser_dir, 'browser.log')) + ' < /dev/null &\n'
                    'echo $! > ' + q(os.path.join(self.browser_dir, 'browser.pid')) + '\n'
                    'exit 0\n')
        os.chmod(hook, os.stat(hook).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        return hook

    def prepare_prefix(self, import_devices=True, headless_browser=True):
        """Starts the session (creating the prefix once) and imports the devices with their old drivers,
        the agent's test-site setting and the browser hook (none: the desktop's browser opens the pages)."""
        hook = self._write_browser_hook() if headless_browser else None
        self.session.start()
        if self.certificates:
            # The agent checks the service's certificate against the machine's trusted roots, as on Windows.
            code, output = self.session.run([self.paths.trust_root, wine.windows_path(self.certificates.ca_der)])
            if code != 0:
                raise RuntimeError('the run\'s CA could not be trusted in the prefix: ' + output)
            if headless_browser:
                certificates.trust_in_browser(self.browser_home, self.certificates.ca_pem)
        if import_devices:
            self.session.import_reg(wine.machine_reg(self.devices, self.test_site, hook))
        else:
            self.session.import_reg(wine.machine_reg([], self.test_site, hook))

    def driver_states(self):
        return {d['instance']: self.session.driver_state(d) for d in self.devices}

    # --- the agent ---------------------------------------------------------------------------------------
    def run_agent(self, selection='all', answer='no', exit_while_held=False, wait_for='update-end', timeout=300):
        """Starts KeltoAgent.exe (which runs an update at once), lets the browser pick, answers the questions,
        waits for the run to end, then chooses Exit from the tray menu."""
        self.runs += 1
        name = 'run%d' % self.runs
        trace_path = os.path.join(self.work, name + '-trace.log')
        answers_path = os.path.join(self.work, name + '-answers.txt')
        for p in (trace_path, answers_path, self.screenshot, os.path.join(self.browser_dir, 'opened.log'),
                  os.path.join(self.browser_dir, 'shown.json')):
            if os.path.exists(p):
                os.remove(p)
        with open(os.path.join(self.browser_dir, 'choice'), 'w') as f:
            f.write({'all': 'install ' + ALL_OFFERS, 'nothing': 'install ', 'never': 'none'}[selection] + '\n')
        answerer = None
        if answer:
            answerer = self.session.spawn([self.paths.window_driver, 'answer', 'Confirmation', answer, str(timeout)],
                                          answers_path)
            self.helpers.append(answerer)
        else:
            open(answers_path, 'w').close()
        agent = self.session.spawn([self.paths.agent], os.path.join(self.work, name + '-agent.out'),
                                   {'KELTO_TRACE': wine.windows_path(trace_path)})
        deadline = time.time() + timeout
        timed_out, killed = True, False
        while time.time() < deadline and agent.poll() is None:
            events = trace.read_trace(trace_path)
            if wait_for == 'update-end' and any(e.kind == 'update' and e.fields[0].startswith('end') for e in events):
                timed_out = False
                break
            if wait_for == 'held' and any(e.kind == 'post-begin' and e.fields[0].endswith('/xmlsearch/updatedrivers')
                                          for e in events):
                timed_out = False
                break
            if wait_for == 'crash' and any(e.kind == 'crash' for e in events):
                timed_out = False
                break
            time.sleep(0.2)
        if agent.poll() is not None:
            timed_out = False
        if wait_for == 'crash' and not timed_out:
            code, shown = self.session.run([self.paths.window_driver, 'read', 'Kelto Agent - application error', '20'])
            with open(os.path.join(self.work, name + '-crash-dialog.txt'), 'w') as f:
                f.write(shown)
            self.session.kill_programs()
            agent.wait(30)
        elif agent.poll() is None:
            if wait_for == 'held':
                time.sleep(1)  # the call is on the wire and held by the service
            self.session.run([self.paths.window_driver, 'tray-exit', '30'])
            try:
                agent.wait(30)
            except subprocess.TimeoutExpired:
                killed = True
                self.session.kill_programs()
                agent.wait(30)
        try:
            if answerer:
                answerer.wait(15)
        except subprocess.TimeoutExpired:
            answerer.kill()
            answerer.wait()
        with open(answers_path, 'rb') as f:
            answered = [l for l in f.read().decode('latin-1').replace('\r', '').splitlines() if l.startswith('answered ')]
        return AgentRun(trace.read_trace(trace_path), answered, agent.returncode, timed_out, killed)

    def opened_pages(self):
        path = os.path.join(self.browser_dir, 'opened.log')
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().split()

    def explain_matching(self):
        """Keeps the kelto.checkDrivers call as the agent posted it (checkDrivers.call) and kelto-service's
        explanation of its matching against the run's catalogue (explanation.txt); returns the explanation, or None
        when there is no such call or the service cannot explain it."""
        if os.path.exists(self.explanation):
            os.remove(self.explanation)
        body = next((b for line, _, b in (self.relay.requests() if self.relay else [])
                     if line.startswith('POST /xmlsearch/checkdrivers ')), None)
        if body is None:
            return None
        call = os.path.join(self.work, 'checkDrivers.call')
        with open(call, 'wb') as f:
            f.write(body)
        result = subprocess.run([self.paths.service, '--explain', call, '--catalogue',
                                 os.path.join(self.work, 'catalogue')], capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            return None
        with open(self.explanation, 'w') as f:
            f.write(result.stdout)
        return result.stdout

    def package_counts(self):
        """kelto-service's counts of installs, failures and rollbacks per package and hardware id, as its
        `package list` reads them from the run's database; None when it cannot read them."""
        result = subprocess.run([self.paths.service, 'package', 'list', '--data-dir', os.path.join(self.work, 'data')],
                                capture_output=True, text=True, timeout=60)
        return result.stdout.splitlines() if result.returncode == 0 else None

    def wait_for_browser(self, seconds=60):
        """The browser's report of the page it worked on, once it is written."""
        import json
        path = os.path.join(self.browser_dir, 'shown.json')
        end = time.time() + seconds
        while time.time() < end:
            if os.path.exists(path) and os.path.getsize(path) > 0:
                try:
                    with open(path) as f:
                        return json.loads(f.read().strip().splitlines()[-1])
                except ValueError:
                    pass
            time.sleep(0.2)
        return None

    # --- teardown ----------------------------------------------------------------------------------------
    def close(self):
        pid_file = os.path.join(self.browser_dir, 'browser.pid')
        if os.path.exists(pid_file):
            try:
                with open(pid_file) as f:
                    os.killpg(int(f.read()), signal.SIGTERM)
            except (ValueError, OSError):
                pass  # the browser already ended by itself
            os.remove(pid_file)
        for h in self.helpers:
            if h.poll() is None:
                h.kill()
                h.wait()
        self.session.stop()
        for peer in (self.ftp, self.relay, self.service, self.fault):
            if peer:
                peer.stop()
        self.ftp = self.relay = self.service = self.fault = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
