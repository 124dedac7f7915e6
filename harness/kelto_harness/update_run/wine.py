"""The run's own Wine session: prefix, devices with old drivers, the agent's settings, Wine's browser hook,
and reading back what Wine's registry holds of each device's driver."""
import json
import os
import subprocess

WINE = os.environ.get('WINE', '/usr/lib/wine/wine64')
ENUM = r'HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum'
CLASS = r'HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Class'
AGENT_KEY = r'HKEY_CURRENT_USER\Software\Kelto\KeltoAgent'
BROWSER_KEY = r'HKEY_CURRENT_USER\Software\Wine\WineBrowser'


def windows_path(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def load_devices(samples):
    with open(os.path.join(samples, 'machine', 'devices.json')) as f:
        return json.load(f)['devices']


def _multi_sz(items):
    raw = ''.join(item + '\0' for item in items) + '\0'
    return 'hex(7):' + ','.join('%02x,%02x' % (ord(c) & 0xFF, ord(c) >> 8) for c in raw)


def _string(value):
    return '"%s"' % value.replace('\\', '\\\\').replace('"', '\\"')


def machine_reg(devices, test_site, browser_hook):
    """The devices with their installed (old) drivers, the agent's test-site setting and the browser hook, as a
    unicode .reg file text. Earlier keys of these devices are removed first, so every run starts from old drivers."""
    lines = ['Windows Registry Editor Version 5.00', '']
    for d in devices:
        lines += ['[-%s\\%s]' % (ENUM, d['instance'].rsplit('\\', 1)[0]),
                  '[-%s\\%s\\%s]' % (CLASS, d['classGuid'].upper(), d['driver']['key']), '']
    for d in devices:
        driver = d['driver']
        lines += ['[%s\\%s]' % (ENUM, d['instance']),
                  '"DeviceDesc"=' + _string(d['description']),
                  '"HardwareID"=' + _multi_sz(d['hardwareIds']),
                  '"CompatibleIDs"=' + _multi_sz(d['compatibleIds']),
                  '"Class"=' + _string(d['class']),
                  '"ClassGUID"=' + _string(d['classGuid']),
                  '"Mfg"=' + _string(d['mfg']),
                  '"Driver"=' + _string('%s\\%s' % (d['classGuid'].upper(), driver['key'])),
                  '"ConfigFlags"=dword:00000000', '',
                  '[%s\\%s]' % (CLASS, d['classGuid'].upper()),
                  '"Class"=' + _string(d['class']), '',
                  '[%s\\%s\\%s]' % (CLASS, d['classGuid'].upper(), driver['key'])]
        lines += ['"%s"=%s' % (name, _string(value)) for name, value in driver.items() if name != 'key']
        lines.append('')
    # Autorun off: the Run entry it writes would start a second agent whenever the session boots.
    # Without a hook Wine's browser goes to the desktop's own (xdg-open and the like).
    lines += ['[%s]' % AGENT_KEY, '"Autorun"=dword:00000000', '"ConnectToTestSite"=dword:00000001',
              '"TestSite"=' + _string(test_site), '',
              '[%s]' % BROWSER_KEY, '"Browsers"=' + (_string(browser_hook) if browser_hook else '-'), '']
    return '\r\n'.join(lines)


class Session:
    """scripts/wine-session around one folder: prefix, Xvfb when there is no display, a persistent wineserver."""

    def __init__(self, repo, folder):
        self.repo, self.folder = repo, os.path.abspath(folder)
        self.started = False

    def env(self, extra=None):
        env = dict(os.environ, WINEPREFIX=os.path.join(self.folder, 'prefix'), WINEDEBUG='-all',
                   WINEDLLOVERRIDES='mscoree,mshtml=')
        display = os.path.join(self.folder, 'display')
        if not env.get('DISPLAY') and os.path.exists(display):
            with open(display) as f:
                env['DISPLAY'] = f.read().strip()
        env.update(extra or {})
        return env

    def start(self):
        self.started = True
        subprocess.run([os.path.join(self.repo, 'scripts', 'wine-session'), 'start', self.folder], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

    def stop(self):
        if self.started:
            subprocess.run([os.path.join(self.repo, 'scripts', 'wine-session'), 'stop', self.folder],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
            self.started = False

    def kill_programs(self):
        """Ends every Windows program of the session (the wineserver with it); the next start brings it back."""
        subprocess.run([os.environ.get('WINESERVER', '/usr/lib/wine/wineserver'), '-k'], env=self.env(),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def run(self, args, timeout=120, extra_env=None):
        """Runs a Windows program to its end; its output goes through a file (Wine's pipe trap)."""
        out_path = os.path.join(self.folder, 'last-output.txt')
        with open(out_path, 'wb') as out:
            result = subprocess.run([WINE] + args, env=self.env(extra_env), stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, timeout=timeout)
        with open(out_path, 'rb') as f:
            return result.returncode, f.read().decode('latin-1').replace('\r\n', '\n')

    def spawn(self, args, output, extra_env=None):
        with open(output, 'wb') as out:
            return subprocess.Popen([WINE] + args, env=self.env(extra_env), stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, start_new_session=True)

    def import_reg(self, text):
        path = os.path.join(self.folder, 'machine.reg')
        with open(path, 'wb') as f:
            f.write(b'\xff\xfe' + text.encode('utf-16-le'))
        code, output = self.run(['regedit', '/S', windows_path(path)])
        if code != 0:
            raise RuntimeError('regedit could not import %s: %s' % (path, output))

    def query(self, key):
        """The values of one registry key as {name: text}; {} when the key is missing."""
        code, output = self.run(['reg', 'query', key])
        values = {}
        if code != 0:
            return values
        for line in output.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith('REG_'):
                values[parts[0]] = parts[2] if len(parts) == 3 else ''
        return values

    def driver_state(self, device):
        """What Wine's registry holds of a device and its driver key."""
        enum = self.query('%s\\%s' % (ENUM, device['instance']))
        driver_key = enum.get('Driver', '')
        driver = self.query('%s\\%s' % (CLASS, driver_key)) if driver_key else {}
        return {'DeviceDesc': enum.get('DeviceDesc', ''), 'DriverKey': driver_key, 'Driver': driver}
