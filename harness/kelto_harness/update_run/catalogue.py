"""The sample catalogue: our own INF packages under samples/catalogue, packed at run time with zip and gcab."""
import os
import shutil
import subprocess
import zipfile

# (source folder, package file, packer); packages under MIRROR_FOLDER are handed out by the FTP server.
MIRROR_FOLDER = 'mirror'
DAMAGED_PACKAGE = 'keltocard-3.1.0.0.zip'
PACKAGES = (
    ('keltonet', 'keltonet-2.4.0.0.zip', 'zip'),
    ('keltoaud', 'keltoaud-6.0.1.8.cab', 'cab'),
    ('keltousb', MIRROR_FOLDER + '/keltousb-1.8.2.0.zip', 'zip'),
    ('keltocard', DAMAGED_PACKAGE, 'damaged zip'),
)
# The driver file of the damaged package: its stored bytes are changed after packing, so the archive's CRC no
# longer matches. The service reads only the INF and offers the package; 7-Zip fails on it (exit code 2).
DAMAGED_FILE = 'keltocard.sys'


def _pack_damaged(source, target, files):
    with zipfile.ZipFile(target, 'w', zipfile.ZIP_STORED) as archive:
        for name in files:
            archive.write(os.path.join(source, name), name)
        archive.writestr(DAMAGED_FILE, b'Kelto SD card reader driver image\n' * 64)
    with zipfile.ZipFile(target) as archive:
        entry = archive.getinfo(DAMAGED_FILE)
    with open(target, 'r+b') as f:
        f.seek(entry.header_offset + 26)
        name_length, extra_length = (int.from_bytes(f.read(2), 'little') for _ in range(2))
        data = entry.header_offset + 30 + name_length + extra_length
        f.seek(data + 100)
        byte = f.read(1)
        f.seek(data + 100)
        f.write(bytes([byte[0] ^ 0xFF]))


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
        elif packer == 'damaged zip':
            _pack_damaged(source, target, files)
        else:
            subprocess.run(['gcab', '-c', '-n', target] + files, cwd=source, check=True)
        sizes[name] = os.path.getsize(target)
    return sizes
