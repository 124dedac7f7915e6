#!/usr/bin/env python3
"""Signs an agent release: writes release.manifest (each file of release.conf with its SHA-256, and the executable's
version) and release.manifest.sig (ECDSA P-256 / SHA-256, DER, by openssl) into the releases folder.
Usage: sign-release.py RELEASES_DIR UPDATE_KEY.pem [--executable KeltoAgent.exe]"""
import argparse
import hashlib
import os
import subprocess
import sys


def agent_version(text):
    """"1.1" -> 65537 (major << 16 | minor); a plain number stands as it is (as kelto-service reads it)."""
    if '.' in text:
        major, minor = text.split('.', 1)
        return int(major) << 16 | int(minor)
    return int(text)


def manifest_text(folder, executable):
    files, version = [], None
    with open(os.path.join(folder, 'release.conf')) as conf:
        for line in conf:
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            key, value = (part.strip() for part in line.split('=', 1))
            if key == 'file':
                files.append(value)
            elif key == 'softwareVersion':
                version = agent_version(value)
    lines = ['kelto-update-manifest 1']
    for name in files:
        with open(os.path.join(folder, name), 'rb') as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        lines.append('file: ' + name)
        if name.lower() == executable.lower():
            if version is None:
                raise SystemExit('release.conf names no softwareVersion for ' + name)
            lines.append('version: %d' % version)
        lines.append('sha256: ' + digest)
    if len(lines) == 1:
        raise SystemExit('release.conf lists no file')
    return '\n'.join(lines) + '\n'


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('releases')
    parser.add_argument('key')
    parser.add_argument('--executable', default='KeltoAgent.exe')
    args = parser.parse_args()
    manifest = os.path.join(args.releases, 'release.manifest')
    with open(manifest, 'w', newline='\n') as f:
        f.write(manifest_text(args.releases, args.executable))
    subprocess.run(['openssl', 'dgst', '-sha256', '-sign', args.key, '-out', manifest + '.sig', manifest], check=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
