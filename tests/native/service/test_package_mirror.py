"""--package-mirror: packages below one catalogue folder are handed out under another base, such as an FTP server."""
import os
import shutil
import subprocess
import tempfile
import unittest
import xmlrpc.client

from kelto_harness.service import (ACME_DEVICE, GENERIC_DEVICE, ServiceProcess, build_catalogue, selection_reply,
                                   service_binary)


class PackageMirror(unittest.TestCase):
    def test_only_packages_below_the_folder_get_the_mirror_address(self):
        root = tempfile.mkdtemp(prefix='kelto-mirror-')
        try:
            build_catalogue(os.path.join(root, 'catalogue'))
            os.makedirs(os.path.join(root, 'catalogue', 'on ftp'))
            shutil.move(os.path.join(root, 'catalogue', 'generic.cab'), os.path.join(root, 'catalogue', 'on ftp'))
            with ServiceProcess(root, extra=['--package-mirror', 'on ftp=ftp://127.0.0.1:2121/pub/']) as service:
                body = selection_reply(service.base, [ACME_DEVICE, GENERIC_DEVICE], [0, 1, 2])
                urls = sorted(f['url'] for f in xmlrpc.client.loads(body)[0][0]['files'])
                self.assertEqual(urls, ['ftp://127.0.0.1:2121/pub/generic.cab', service.base + '/packages/acme%20net.zip'])
        finally:
            shutil.rmtree(root, ignore_errors=True)

    def test_a_mirror_without_folder_or_address_is_refused(self):
        for value in ('ftp://x', '=ftp://x', 'folder='):
            result = subprocess.run([service_binary(), '--package-mirror', value], capture_output=True, text=True, timeout=30)
            self.assertEqual(result.returncode, 2, value)
            self.assertIn('--package-mirror: expected FOLDER=URL', result.stderr)


if __name__ == '__main__':
    unittest.main(verbosity=2)
