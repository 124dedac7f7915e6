#!/usr/bin/env python3
"""Signs an agent release: writes release.manifest (each file of release.conf with its SHA-256, and the executable's
four-part file version as its version resource states it) and release.manifest.sig (ECDSA P-256 / SHA-256, DER, by
openssl) into the releases folder.
Usage: sign-release.py RELEASES_DIR UPDATE_KEY.pem [--executable KeltoAgent.exe]"""
import argparse
import hashlib
import os
import struct
import subprocess
import sys

RT_VERSION = 16
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD


def agent_version(text):
    """"1.1" -> 65537 (major << 16 | minor); a plain number stands as it is (as kelto-service reads it)."""
    if '.' in text:
        major, minor = text.split('.', 1)
        return int(major) << 16 | int(minor)
    return int(text)


def resource_data(data, rva_to_offset, directory, entry_offset, level):
    """The first data entry below a resource directory entry, going down the type, name and language levels."""
    (target,) = struct.unpack_from('<I', data, entry_offset + 4)
    if target & 0x80000000:
        sub = directory + (target & 0x7FFFFFFF)
        named, numbered = struct.unpack_from('<HH', data, sub + 12)
        if named + numbered == 0:
            return None
        return resource_data(data, rva_to_offset, directory, sub + 16, level + 1)
    rva, size = struct.unpack_from('<II', data, directory + target)
    return data[rva_to_offset(rva):rva_to_offset(rva) + size]


def file_version(path):
    """The four parts of the file version in the executable's own version resource (RT_VERSION, read through the PE
    resource directory: the resources it carries, such as other programs, have version resources too)."""
    with open(path, 'rb') as f:
        data = f.read()
    try:
        (pe,) = struct.unpack_from('<I', data, 0x3C)
        if data[pe:pe + 4] != b'PE\0\0':
            raise ValueError
        sections, optional_size = struct.unpack_from('<H12xH', data, pe + 6)
        optional = pe + 24
        (magic,) = struct.unpack_from('<H', data, optional)
        resource_rva, _ = struct.unpack_from('<II', data, optional + (112 if magic == 0x20B else 96) + 2 * 8)
        table = [struct.unpack_from('<8xIIII', data, optional + optional_size + 40 * i) for i in range(sections)]

        def rva_to_offset(rva):
            for virtual_size, virtual_address, raw_size, raw_pointer in table:
                if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
                    return rva - virtual_address + raw_pointer
            raise ValueError

        directory = rva_to_offset(resource_rva)
        named, numbered = struct.unpack_from('<HH', data, directory + 12)
        block = None
        for i in range(named + numbered):
            entry = directory + 16 + 8 * i
            (name,) = struct.unpack_from('<I', data, entry)
            if name == RT_VERSION:
                block = resource_data(data, rva_to_offset, directory, entry, 1)
                break
        if block is None:
            raise SystemExit(path + ' carries no version resource')
        # VS_VERSIONINFO: three words, the key "VS_VERSION_INFO", padding to 32 bits, then VS_FIXEDFILEINFO.
        fixed = (6 + len('VS_VERSION_INFO\0') * 2 + 3) & ~3
        signature, _, version_ms, version_ls = struct.unpack_from('<IIII', block, fixed)
    except (ValueError, struct.error):
        raise SystemExit(path + ': not a PE image with a readable version resource')
    if signature != FIXED_FILE_INFO_SIGNATURE:
        raise SystemExit(path + ': its version resource has no fixed file information')
    return (version_ms >> 16, version_ms & 0xFFFF, version_ls >> 16, version_ls & 0xFFFF)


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
            # The agent refuses any release older than itself by all four parts, so they come from the file itself.
            parts = file_version(os.path.join(folder, name))
            if version is not None and version != parts[0] << 16 | parts[1]:
                raise SystemExit('release.conf offers softwareVersion %d.%d, but %s is %d.%d.%d.%d'
                                 % ((version >> 16, version & 0xFFFF, name) + parts))
            lines.append('version: %d.%d.%d.%d' % parts)
        lines.append('sha256: ' + digest)
    if not any(name.lower() == executable.lower() for name in files):
        raise SystemExit('release.conf does not list the executable ' + executable)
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
