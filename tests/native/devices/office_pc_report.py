"""Reads a kelto.checkDrivers call with xmlrpc.client and compares it with the office machine's expected structure.

Prints "ok" when they match; otherwise prints the first differences and exits with 1.
"""
import datetime
import sys
import xmlrpc.client


def driver(description, provider, date, version, matching):
    return {'description': description, 'providerName': provider, 'date': date, 'version': version,
            'matchingDeviceId': matching}


def device(description, ids, compatible, manufacturer, klass, drv):
    return {'device': {'description': description, 'hardwareIds': ids, 'compatibleIds': compatible,
                       'manufacturer': manufacturer, 'class': klass}, 'driver': drv}


JUNE_21_2006 = datetime.datetime(2006, 6, 21)

HARDWARE = [
    device('Unknown device', 'ACPI\\INT33A0, *INT33A0', None, None, 'Other devices', None),
    device('Realtek\u00ae High Definition Audio',
           'HDAUDIO\\FUNC_01&VEN_10EC&DEV_0887&SUBSYS_1458A002&REV_1003, HDAUDIO\\FUNC_01&VEN_10EC&DEV_0887&SUBSYS_1458A002',
           'HDAUDIO\\FUNC_01&VEN_10EC&DEV_0887&REV_1003, HDAUDIO\\FUNC_01&VEN_10EC&DEV_0887, HDAUDIO\\FUNC_01',
           'Realtek', 'MEDIA',
           driver('Realtek\u00ae High Definition Audio', 'Realtek Semiconductor Corp.', JUNE_21_2006, '6.0.1.5919',
                  'hdaudio\\func_01&ven_10ec&dev_0887&subsys_1458a002')),
    device('Realtek PCIe GBE Family Controller', 'PCI\\VEN_10EC&DEV_8168&SUBSYS_E0001458&REV_06, PCI\\VEN_10EC&DEV_8168',
           'PCI\\VEN_10EC&CC_020000, PCI\\CC_0200', 'Realtek', 'Net',
           driver('Realtek PCIe GBE Family Controller', None, datetime.datetime(2015, 1, 29), '9.1.401.2015',
                  'PCI\\VEN_10EC&DEV_8168&SUBSYS_E0001458&REV_06')),
    device('Intel(R) HD Graphics 4600',
           'PCI\\VEN_8086&DEV_0412&SUBSYS_D0001458&REV_06, PCI\\VEN_8086&DEV_0412&SUBSYS_D0001458, '
           'PCI\\VEN_8086&DEV_0412&CC_030000, PCI\\VEN_8086&DEV_0412',
           'PCI\\VEN_8086&CC_030000, PCI\\VEN_8086&CC_0300, PCI\\VEN_8086, PCI\\CC_030000, PCI\\CC_0300',
           'Intel Corporation', 'Display',
           driver('Intel(R) HD Graphics 4600', 'Intel Corporation', None, '10.18.14.4170', 'PCI\\VEN_8086&DEV_0412')),
    device('Intel(R) 8 Series/C220 Series USB eXtensible Host Controller - 8C31',
           'PCI\\VEN_8086&DEV_8C31&SUBSYS_50071458&REV_05, PCI\\VEN_8086&DEV_8C31',
           'PCI\\VEN_8086&CC_0C0330, PCI\\CC_0C0330', 'Intel Corporation', 'USB',
           driver('Intel(R) USB 3.0 eXtensible Host Controller - 0100 (Microsoft)', None, JUNE_21_2006,
                  '6.1.7601.17586', 'PCI\\CC_0C0330')),
    device('PCI Simple Communications Controller', 'PCI\\VEN_8086&DEV_8C3A&SUBSYS_1C3A1458&REV_04, PCI\\VEN_8086&DEV_8C3A',
           'PCI\\VEN_8086&CC_078000, PCI\\CC_0780', None, 'Other devices', None),
    device('Disk drive', 'SCSI\\DiskST1000DM003-1CH162____CC47, SCSI\\DiskST1000DM003-1CH162____, GenDisk',
           'SCSI\\Disk, SCSI\\RAW', '(Standard disk drives)', 'DiskDrive',
           driver('Disk drive', 'Microsoft', JUNE_21_2006, '6.1.7600.16385', 'GenDisk')),
    device('usb Root Hub', 'USB\\ROOT_HUB30&VID8086&PID8C31&REV0005, USB\\ROOT_HUB30&VID8086&PID8C31, USB\\ROOT_HUB30',
           None, '(Standard USB Host Controller)', 'USB', None),
    device('USB Composite Device', 'USB\\VID_046D&PID_C52B&REV_1201, USB\\VID_046D&PID_C52B',
           'USB\\DevClass_00&SubClass_00&Prot_00, USB\\DevClass_00&SubClass_00, USB\\DevClass_00, USB\\COMPOSITE',
           '(Standard USB Host Controller)', 'USB',
           driver('USB Composite Device', 'Microsoft', JUNE_21_2006, '6.1.7601.18328', 'USB\\COMPOSITE')),
]

MEMBER_ORDER = ['sessionId', 'systemId', 'osVersion', 'hostName', 'systemLCID', 'userLCID', 'memorySize',
                'drivesInfo', 'sysInfo', 'hardware', 'osInfo']


def member_order(text):
    """The top-level member names in document order (dicts from loads keep it, but say so explicitly)."""
    import xml.etree.ElementTree as ElementTree
    struct = ElementTree.fromstring(text).find('params/param/value/struct')
    return [member.findtext('name') for member in struct.findall('member')]


def main():
    with open(sys.argv[1], 'rb') as file:
        text = file.read()
    params, method = xmlrpc.client.loads(text, use_builtin_types=True)
    problems = []
    if method != 'kelto.checkDrivers':
        problems.append('method %r' % method)
    if len(params) != 1:
        problems.append('%d params' % len(params))
    call = params[0]
    if member_order(text) != MEMBER_ORDER:
        problems.append('member order %r' % member_order(text))
    expected_machine = {'sessionId': None, 'systemId': '5F0E0A4B9C1D4E2FA3B4C5D6E7F80912', 'osVersion': 'W7x64',
                        'hostName': 'OFFICE-PC', 'systemLCID': 1031, 'userLCID': 1031, 'memorySize': 7892}
    for name, value in expected_machine.items():
        if call.get(name) != value:
            problems.append('%s: %r, expected %r' % (name, call.get(name), value))
    os_info = {'majorVersion': 6, 'minorVersion': 1, 'buildNumber': 7601, 'productType': 1, 'suiteMask': 256,
               'architecture': 'amd64'}
    if call.get('osInfo') != os_info:
        problems.append('osInfo: %r, expected %r' % (call.get('osInfo'), os_info))
    drives = call['drivesInfo']
    if [d['cylindersPerDrive'] for d in drives] != [121601]:
        problems.append('drivesInfo %r' % drives)
    if call['sysInfo']['BIOSVendor'] != 'American Megatrends Inc.' or \
            not bytes(call['sysInfo']['SMBiosData']).startswith(b'\x00\x02\x07\x00'):
        problems.append('sysInfo %r' % call['sysInfo'])
    hardware = call['hardware']
    if len(hardware) != len(HARDWARE):
        problems.append('%d hardware entries, expected %d' % (len(hardware), len(HARDWARE)))
    for index, (got, want) in enumerate(zip(hardware, HARDWARE)):
        if got != want:
            problems.append('hardware[%d]:\n  got  %r\n  want %r' % (index, got, want))
    if problems:
        print('\n'.join(problems[:10]))
        return 1
    print('ok')
    return 0


if __name__ == '__main__':
    sys.exit(main())
