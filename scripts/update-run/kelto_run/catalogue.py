"""The sample catalogue: our own INF packages under samples/catalogue, packed at run time with zip and gcab."""
import os
import shutil
import subprocess

# (source folder, package file, packer); packages under MIRROR_FOLDER are handed out by the FTP server.
MIRROR_FOLDER = 'mirror'
PACKAGES = (
    ('keltonet', 'keltonet-2.4.0.0.zip', 'zip'),
    ('keltoaud', 'keltoaud-6.0.1.8.cab', 'cab'),
    ('keltousb', MIRROR_FOLDER + '/keltousb-1.8.2.0.zip', 'zip'),
)


def build_catalogue(samples, destination):
    """Packs every sample package into destination; returns {package file: size}."""
    shutil.rmtree(destination, ignore_errors=True)
    os.makedirs(os.path.join(destination, MIRROR_FOLDER))
    sizes = {}
    for folder, name, packer in PACKAGES:
        source = os.path.join(samples, 'catalogue', folder)
        target = os.path.abspath(os.path.join(destination, name))
        files = sorted(os.path.relpath(os.path.join(root, f), source)
                       for root, _, names in os.walk(source) for f in names)
        if packer == 'zip':
            subprocess.run(['zip', '-q', '-X', target] + files, cwd=source, check=True)
        else:
            subprocess.run(['gcab', '-c', '-n', target] + files, cwd=source, check=True)
        sizes[name] = os.path.getsize(target)
    return sizes
