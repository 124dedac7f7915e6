"""kelto-service --explain FILE: the matching of a stored kelto.checkDrivers call explained for an administrator."""
import os
import shutil
import subprocess
import tempfile
import unittest
import xmlrpc.client
import zlib

from kelto_harness.service import (ACME_DEVICE, GENERIC_DEVICE, UNKNOWN_DEVICE, build_catalogue, inventory, os_info,
                                   service_binary)


class ExplainCommand(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix='kelto-explain-')
        cls.catalogue = os.path.join(cls.root, 'catalogue')
        build_catalogue(cls.catalogue)
        cls.call = xmlrpc.client.dumps((inventory([ACME_DEVICE, UNKNOWN_DEVICE, GENERIC_DEVICE], os_version='W8x64',
                                                  os_info=os_info(10, 0, 19045, 'amd64')),),
                                       'kelto.checkDrivers', allow_none=True).encode('utf-8')

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def explain(self, content):
        path = os.path.join(self.root, 'call.bin')
        with open(path, 'wb') as f:
            f.write(content)
        return subprocess.run([service_binary(), '--explain', path, '--catalogue', self.catalogue],
                              capture_output=True, text=True, timeout=60)

    def test_explains_each_device_of_a_deflated_or_plain_call_alike(self):
        deflated, plain = self.explain(zlib.compress(self.call)), self.explain(self.call)
        self.assertEqual((deflated.returncode, plain.returncode), (0, 0), deflated.stderr + plain.stderr)
        self.assertEqual(deflated.stdout, plain.stdout)
        text = deflated.stdout
        self.assertIn('Windows: amd64 10.0 build 19045, workstation, suite mask 0x0100, from osInfo; '
                      'osVersion "W8x64"', text)
        devices = text.split('\nDevice ')[1:]
        self.assertEqual([d.split('\n')[0] for d in devices],
                         ['1 of 3: Acme <Gigabit> & "Co"', '2 of 3: Mystery', '3 of 3: Generic NIC'])
        acme, mystery, generic = devices
        self.assertIn('"Acme Gigabit Adapter (Windows 7 x64)" in acme net.zip: x64/acmenet.inf [Acme.NTamd64.6.1]\n'
                      '      decoration NTamd64.6.1, rank 0x0001 by PCI\\VEN_1234&DEV_0001, 2012-06-21, 6.1.7600.1\n'
                      '      chosen:', acme)
        self.assertIn('passed over: section [Acme.NTx86] does not apply', acme)
        # The generic cab reaches this device only by its compatible id, and ranks below the exact match.
        self.assertIn('"Generic Ethernet (%%)" in generic.cab: generic.inf [Generic.NTamd64]', acme)
        self.assertIn('passed over: rank 0x3000 is worse than the chosen 0x0001', acme)
        self.assertIn('result: offered, recommended', acme)
        self.assertIn('candidates: none in the catalogue\n  result: no driver applies', mystery)
        self.assertIn('result: offered, recommended (it matches by a hardware id)', generic)

    def test_refuses_what_is_not_a_stored_check_drivers_call(self):
        cases = [
            ('not a call', b'\x00\x01 binary', 'neither a zlib stream nor XML text'),
            ('another call', xmlrpc.client.dumps(({'sessionId': 'x'},), 'kelto.updateDrivers').encode(),
             'a kelto.updateDrivers call, not kelto.checkDrivers'),
            ('broken osInfo', xmlrpc.client.dumps((inventory([ACME_DEVICE], os_info={'majorVersion': 10}),),
                                                  'kelto.checkDrivers', allow_none=True).encode(),
             'The osInfo member has no valid minorVersion'),
        ]
        for name, content, message in cases:
            result = self.explain(content)
            self.assertEqual(result.returncode, 1, name)
            self.assertIn(message, result.stderr, name)
            self.assertEqual(result.stdout, '', name)
        missing = subprocess.run([service_binary(), '--explain', os.path.join(self.root, 'absent.xml')],
                                 capture_output=True, text=True, timeout=60)
        self.assertEqual(missing.returncode, 1)
        self.assertIn('cannot read', missing.stderr)


if __name__ == '__main__':
    unittest.main(verbosity=2)
