"""SIGHUP reads the catalogue folder again while the service runs: a package added is offered from then on, a
broken one is reported and left out, and held calls and sessions live through it."""
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from kelto_harness.service import (ACME_DEVICE, HeldCall, ServiceProcess, build_catalogue, device, get, inventory,
                                   loads, rpc, submit, wait_until)

NEW_DEVICE = device('Wireless adapter', ['PCI\\VEN_5678&DEV_00AA'])
NEW_INF = r'''[Version]
Signature="$Windows NT$"
Class=Net
ClassGuid={4d36e972-e325-11ce-bfc1-08002be10318}
Provider=%Maker%
DriverVer=03/04/2024,2.0.0.0

[Manufacturer]
%Maker%=Maker,NTamd64

[Maker.NTamd64]
%Wireless%=Install, PCI\VEN_5678&DEV_00AA

[Install]

[Strings]
Maker="Maker Co"
Wireless="Maker Wireless Adapter"
'''


def wait_for_line(service, text):
    return wait_until(lambda: any(text in line for line in service.log))


class CatalogueReload(unittest.TestCase):
    def test_sighup_adds_a_package_skips_a_broken_one_and_keeps_the_service_up(self):
        root = tempfile.mkdtemp(prefix='kelto-reload-')
        try:
            catalogue = os.path.join(root, 'catalogue')
            build_catalogue(catalogue)
            with ServiceProcess(root) as service:
                def offers(devices):
                    status, body = rpc(service.base, '/xmlsearch/checkdrivers', 'kelto.checkDrivers', inventory(devices))
                    self.assertEqual(status, 200, body)
                    session = loads(body)['sessionId']
                    return session, get(service.base + '/driversearch/id/' + session)[1].decode()

                before, page = offers([ACME_DEVICE, NEW_DEVICE])
                self.assertNotIn('Maker Wireless Adapter', page)
                held = HeldCall(service.base, before)
                held.start()

                work = os.path.join(root, 'new')
                os.makedirs(work)
                with open(os.path.join(work, 'wireless.inf'), 'w') as f:
                    f.write(NEW_INF)
                subprocess.run(['zip', '-q', os.path.join(catalogue, 'wireless.zip'), 'wireless.inf'], cwd=work,
                               check=True)
                with open(os.path.join(catalogue, 'broken.zip'), 'wb') as f:
                    f.write(b'PK\x03\x04 not really a zip archive')
                service.proc.send_signal(signal.SIGHUP)
                self.assertTrue(wait_for_line(service, 'catalogue reload: done'), service.log)
                self.assertTrue(any('skipping broken.zip' in line for line in service.log))

                _, page = offers([ACME_DEVICE, NEW_DEVICE])
                self.assertIn('Maker Wireless Adapter', page)
                self.assertIn('Acme Gigabit Adapter', page)
                status, package = get(service.base + '/packages/wireless.zip')
                self.assertEqual(status, 200)
                with open(os.path.join(catalogue, 'wireless.zip'), 'rb') as f:
                    self.assertEqual(package, f.read())

                # The call held across the reload is answered, from the session it started with.
                self.assertTrue(held.is_alive())
                self.assertEqual(submit(service.base, before, 'install', [0])[0], 200)
                held.join(10)
                self.assertEqual([f['url'] for f in loads(held.body)['files']],
                                 [service.base + '/packages/acme%20net.zip'])

                # A folder that is gone leaves the catalogue as it was.
                shutil.move(catalogue, catalogue + '.away')
                service.proc.send_signal(signal.SIGHUP)
                self.assertTrue(wait_for_line(service, 'the catalogue stays as it was'))
                self.assertIn('Maker Wireless Adapter', offers([NEW_DEVICE])[1])
        finally:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    unittest.main(verbosity=2)
