"""What a run did, for the person who started it."""
import os
import re
import zlib

from . import trace

LOG_LINE = re.compile(r'^(\S+) (\S+) "(\S+) (\S+)" (\d+) (\d+) ([\d.]+)ms ?(.*)$')


def service_requests(log_lines):
    """(method, target, status, reply bytes, milliseconds, note) for each request in the service's log."""
    out = []
    for line in log_lines:
        m = LOG_LINE.match(line)
        if m:
            out.append((m.group(3), m.group(4), int(m.group(5)), int(m.group(6)), float(m.group(7)), m.group(8)))
    return out


def call_text(body):
    try:
        return zlib.decompress(body).decode('utf-8')
    except (zlib.error, UnicodeDecodeError):
        return None


def _driver_line(state):
    d = state['Driver']
    parts = [d.get('InfPath', '?')]
    if d.get('InfSection'):
        parts.append('[%s]' % d['InfSection'])
    if d.get('DriverVersion'):
        parts.append('version ' + d['DriverVersion'])
    if d.get('DriverDate'):
        parts.append('dated ' + d['DriverDate'])
    if d.get('KeltoPackageVersion'):
        parts.append('package ' + d['KeltoPackageVersion'])
    return ', '.join(parts)


def render(run, agent_run, before, after, problems, console_pages=()):
    lines = ['', '=== Kelto update run ===', '']
    lines.append('Service address (TestSite): %s' % run.test_site)
    if run.certificates:
        lines.append('  over HTTPS: the loopback certificate %s from the throwaway CA %s, which the prefix\'s trusted '
                     'roots hold' % (run.certificates.certificate, run.certificates.ca_pem))
        if run.service:
            lines.append('  the recording relay ends the agent\'s TLS and speaks TLS on to kelto-service at %s'
                         % run.service.base)
    if run.ftp:
        lines.append('Package mirror: %s' % run.ftp.base)
    lines.append('')
    lines.append('Balloons, in order:')
    for i, (title, text) in enumerate(agent_run.balloons(), 1):
        lines.append('  %2d. %s: %s' % (i, title, text))
    lines.append('')
    lines.append('Calls and transfers (request bodies as received; replies with their headers, from the service\'s log):')
    relay = {}
    if run.relay:
        for line, headers, body in run.relay.requests():
            relay.setdefault(line.split(' ')[1] if ' ' in line else line, []).append((headers, body))
    for method, target, status, size, ms, note in service_requests(run.service.log if run.service else []):
        sent = relay.get(target, [])
        headers, body = sent.pop(0) if sent else ([], b'')
        text = call_text(body) if body else None
        request = ('%d B zlib (%d B call text)' % (len(body), len(text.encode())) if text is not None
                   else '%d B' % len(body))
        lines.append('  %-4s %-62s %3d  request %-30s reply %7d B  %8.1f ms %s'
                     % (method, target[:62], status, request, size, ms, note))
    for _, name, size in (run.ftp.sent if run.ftp else []):
        lines.append('  RETR %-62s      over FTP                            reply %7d B' % (name, size))
    agreed = trace.tls_agreements(agent_run.events)
    lines.append('TLS agreed by the agent (SChannel): %s' % (', '.join('%s (%d transfers)' % a for a in agreed.items())
                                                         if agreed else 'none, every transfer in the clear'))
    lines.append('')
    lines.append('Packages fetched by the agent:')
    for e in agent_run.events:
        if e.kind == 'get':
            lines.append('  %s  %s B' % (e.fields[0], e.fields[1] if len(e.fields) > 1 else '?'))
    manifest = os.path.join(run.releases, 'release.manifest') if run.releases else ''
    if manifest and os.path.exists(manifest):
        with open(manifest) as f:
            listed = [line[6:] for line in f.read().splitlines() if line.startswith('file: ')]
        lines.append('Release handed out with a signed update manifest: ' + ', '.join(listed))
    lines.append('Package checks before unpacking (the service\'s signature over name, size, digest and device):')
    for verdict, name, size, digest, hardware_id in trace.package_checks(agent_run.events):
        lines.append('  %-10s %s' % (verdict, '%s  %s B  sha256 %s  for %s' % (name, size, digest, hardware_id)
                                     if name else 'this build carries no package key'))
    lines.append('Tool runs of the installation (outcome, exit code, the tool\'s report):')
    for e in agent_run.events:
        if e.kind == 'run':
            lines.append('  %s  -> %s' % (e.fields[0], ' '.join(f.strip() for f in e.fields[1:] if f.strip()) or '?'))
    point = trace.restore_point(agent_run.events)
    lines.append('Restore point: %s' % ('no INF ran' if point is None else
                                        point[0] + (' (%s)' % point[1] if point[1] else '')))
    lines.append('Installation results, per package and INF (the agent\'s read-back, driver before -> after):')
    for r in trace.install_results(agent_run.events):
        lines.append('  %-15s %s  %s  for %s' % (r.outcome, r.device, r.inf or '(no INF)', r.hardware_id))
        lines.append('     %s -> %s%s' % (r.before, r.after, ('   why: ' + r.reason) if r.reason else ''))
    sent = trace.report(agent_run.events)
    lines.append('Results report (kelto.reportResults): %s' % ('not sent' if sent is None else
                                                           sent[0] + (' (%s)' % sent[1] if sent[1] else '')))
    counts = run.package_counts() if run.service else None
    lines.append('Service\'s counts for the run\'s packages (kelto-service package list): %s'
                 % ('could not be read' if counts is None else ''))
    lines.extend('  ' + line for line in counts or [])
    lines.append('')
    lines.append('Devices, driver before -> after (Wine\'s registry; Wine records InfPath, InfSection and the '
                 'INF\'s AddReg values, not DriverVersion/DriverDate):')
    for device in run.devices:
        b, a = before[device['instance']], after[device['instance']]
        lines.append('  %s' % device['instance'])
        lines.append('     before: %-40s %s' % (b['DeviceDesc'], _driver_line(b)))
        lines.append('     after:  %-40s %s' % (a['DeviceDesc'], _driver_line(a)))
    lines.append('')
    lines.append('Questions answered:')
    for a in agent_run.answered:
        lines.append('  ' + a[len('answered '):])
    lines.append('Pages opened in the browser:')
    for page in run.opened_pages():
        lines.append('  ' + page)
    lines.append('Selection page screenshot: %s' % run.screenshot)
    if os.path.exists(run.explanation):
        lines.append('Matching of each device explained (kelto-service --explain): %s' % run.explanation)
    if console_pages:
        lines.append('The operator\'s console, signed in as an operator, with one package paused by hand:')
        for page in console_pages:
            lines.append('  %-9s %s  (%s)' % (page['name'], page['path'], page['title']))
    lines.append('')
    lines.append('Result: ' + ('OK' if not problems else 'FAILED'))
    for p in problems:
        lines.append('  - ' + p)
    return '\n'.join(lines)
