"""--signing-key: every package of a kelto.updateDrivers reply carries its digest and a signature over the package
statement, checked here independently with hashlib and the openssl command line."""
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import xmlrpc.client

from kelto_harness.service import (ACME_DEVICE, GENERIC_DEVICE, ServiceProcess, build_catalogue, build_releases, rpc,
                                   selection_reply, service_binary)

SIGN_RELEASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'scripts', 'sign-release.py')


def statement(name, size, digest, hardware_id, infs):
    """The statement's text as docs/package-signatures.md describes it, written independently of the C++ code."""
    lines = ['kelto-package-statement 1', 'file: ' + name, 'size: %d' % size, 'sha256: ' + digest,
             'hardware-id: ' + hardware_id] + ['inf: ' + inf for inf in infs]
    return ('\n'.join(lines) + '\n').encode('utf-8')


def openssl_verifies(public_pem, message, signature, work):
    with open(os.path.join(work, 'message'), 'wb') as f:
        f.write(message)
    with open(os.path.join(work, 'signature'), 'wb') as f:
        f.write(signature)
    result = subprocess.run(['openssl', 'dgst', '-sha256', '-verify', public_pem, '-signature',
                             os.path.join(work, 'signature'), os.path.join(work, 'message')], capture_output=True)
    return result.returncode == 0


class PackageSignatures(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='kelto-signing-')
        self.catalogue = os.path.join(self.root, 'catalogue')
        build_catalogue(self.catalogue)
        self.key = os.path.join(self.root, 'key.pem')
        self.public = os.path.join(self.root, 'public.pem')
        subprocess.run(['openssl', 'ecparam', '-name', 'prime256v1', '-genkey', '-noout', '-out', self.key], check=True)
        subprocess.run(['openssl', 'pkey', '-in', self.key, '-pubout', '-out', self.public], check=True)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def selection(self, service):
        return selection_reply(service.base, [ACME_DEVICE, GENERIC_DEVICE], [0, 1, 2])

    def test_each_package_is_signed_over_its_statement(self):
        with ServiceProcess(self.root, extra=['--signing-key', self.key]) as service:
            body = self.selection(service)
            self.assertTrue(any('packages are signed with' in line for line in service.log), service.log)
        files = xmlrpc.client.loads(body)[0][0]['files']
        self.assertEqual(len(files), 2)
        for entry in files:
            name = urllib.parse.unquote(entry['url'].rsplit('/', 1)[-1])
            with open(os.path.join(self.catalogue, name), 'rb') as f:
                data = f.read()
            self.assertEqual(entry['sha256'], hashlib.sha256(data).hexdigest())
            message = statement(name, len(data), entry['sha256'], entry['matchingDeviceId'], entry['inf'])
            signature = bytes.fromhex(entry['signature'])
            self.assertTrue(openssl_verifies(self.public, message, signature, self.root), name)
            # Bound to the device: the same file offered for another hardware id does not verify.
            other = statement(name, len(data), entry['sha256'], entry['matchingDeviceId'] + 'X', entry['inf'])
            self.assertFalse(openssl_verifies(self.public, other, signature, self.root), name)

    def test_members_come_after_the_described_ones(self):
        with ServiceProcess(self.root, extra=['--signing-key', self.key]) as service:
            body = self.selection(service).decode()
        names = re.findall(r'<name>([^<]*)</name>', body)
        entries = [n for n in names if n in ('url', 'size', 'matchingDeviceId', 'inf', 'sha256', 'signature')]
        self.assertEqual(entries, ['url', 'size', 'matchingDeviceId', 'inf', 'sha256', 'signature'] * 2)

    def test_without_a_key_the_reply_is_as_described_and_the_log_says_unsigned(self):
        with ServiceProcess(self.root) as service:
            files = xmlrpc.client.loads(self.selection(service))[0][0]['files']
            self.assertIn('packages are unsigned: no --signing-key', '\n'.join(service.log))
        self.assertEqual([sorted(f) for f in files], [['inf', 'matchingDeviceId', 'size', 'url']] * 2)

    def test_a_key_that_is_not_p256_stops_the_start(self):
        rsa = os.path.join(self.root, 'rsa.pem')
        subprocess.run(['openssl', 'genpkey', '-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:1024', '-out', rsa],
                       check=True, capture_output=True)
        for key, message in ((rsa, 'not a PEM private key of the P-256 curve'),
                             (os.path.join(self.root, 'missing.pem'), 'cannot be read')):
            result = subprocess.run([service_binary(), '--port', '0', '--data-dir', os.path.join(self.root, 'data'),
                                     '--catalogue', self.catalogue, '--signing-key', key],
                                    capture_output=True, text=True, timeout=30)
            self.assertEqual(result.returncode, 1, key)
            self.assertIn(message, result.stderr)


def executable_with_version(*parts):
    """The smallest PE image sign-release.py reads: headers, one .rsrc section whose resource directory holds
    RT_VERSION / 1 / 0x409, a VS_VERSIONINFO with its fixed file information of that four-part file version."""
    block = struct.pack('<HHH', 92, 52, 0) + 'VS_VERSION_INFO\0'.encode('utf-16-le') + b'\0\0'
    block += struct.pack('<13I', 0xFEEF04BD, 0x10000, parts[0] << 16 | parts[1], parts[2] << 16 | parts[3],
                         parts[0] << 16 | parts[1], parts[2] << 16 | parts[3], 0x3F, 0, 4, 1, 0, 0, 0)
    rva = 0x1000

    def directory(entry_id, target):
        return struct.pack('<IIHHHH', 0, 0, 0, 0, 0, 1) + struct.pack('<II', entry_id, target)

    resources = (directory(16, 0x80000000 | 24) + directory(1, 0x80000000 | 48) + directory(0x409, 72) +
                 struct.pack('<IIII', rva + 88, len(block), 0, 0) + block)
    optional = struct.pack('<H', 0x20B) + bytes(106) + struct.pack('<I', 16)  # PE32+, 16 data directories
    optional += bytes(16) + struct.pack('<II', rva, len(resources)) + bytes(13 * 8)
    section = b'.rsrc\0\0\0' + struct.pack('<IIII', len(resources), rva, len(resources), 0x200) + bytes(16)
    headers = (b'MZ' + bytes(58) + struct.pack('<I', 0x40) + b'PE\0\0' +
               struct.pack('<HHIIIHH', 0x8664, 1, 0, 0, 0, len(optional), 0x22) + optional + section)
    return headers + bytes(0x200 - len(headers)) + resources


class SignedRelease(unittest.TestCase):
    """scripts/sign-release.py writes the update manifest; kelto.updateSoftware hands it out after the files."""

    def test_the_manifest_lists_each_file_with_its_digest_and_verifies_with_openssl(self):
        root = tempfile.mkdtemp(prefix='kelto-release-')
        try:
            releases = os.path.join(root, 'releases')
            build_releases(releases, exe_bytes=executable_with_version(1, 1, 2, 3), version='1.1')
            key, public = os.path.join(root, 'key.pem'), os.path.join(root, 'public.pem')
            subprocess.run(['openssl', 'ecparam', '-name', 'prime256v1', '-genkey', '-noout', '-out', key], check=True)
            subprocess.run(['openssl', 'pkey', '-in', key, '-pubout', '-out', public], check=True)
            subprocess.run([sys.executable, SIGN_RELEASE, releases, key], check=True)
            with ServiceProcess(root) as service:
                status, body = rpc(service.base, '/xmlsearch/updatesoftware', 'kelto.updateSoftware',
                                   {'sessionId': '', 'systemId': '{0A1B}'})
            self.assertEqual(status, 200)
            names = re.findall(r'<name>([^<]*)</name>', body.decode())
            self.assertEqual(names[-2:], ['manifest', 'manifestSignature'])
            reply = xmlrpc.client.loads(body)[0][0]
            with open(os.path.join(releases, 'release.manifest'), 'rb') as f:
                self.assertEqual(reply['manifest'].encode(), f.read())
            digests = {}
            for name in ('KeltoAgent.exe', 'KeltoAgent.exe.sig'):
                with open(os.path.join(releases, name), 'rb') as f:
                    digests[name] = hashlib.sha256(f.read()).hexdigest()
            self.assertEqual(reply['manifest'],
                             'kelto-update-manifest 1\nfile: KeltoAgent.exe\nversion: 1.1.2.3\nsha256: %s\n'
                             'file: KeltoAgent.exe.sig\nsha256: %s\n' % (digests['KeltoAgent.exe'],
                                                                          digests['KeltoAgent.exe.sig']))
            self.assertTrue(openssl_verifies(public, reply['manifest'].encode(),
                                             bytes.fromhex(reply['manifestSignature']), root))
        finally:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    unittest.main(verbosity=2)
