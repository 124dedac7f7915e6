"""kelto-service --log-format logfmt: every line it logs is one event of key=value pairs, read back here by a parser of
the format written for this test, values from outside (a request target, a package file name) exactly as they were."""
import os
import shutil
import tempfile
import unittest

from kelto_harness.service import ServiceProcess, build_catalogue, exchange, get, wait_until

# A package file name with quotes, blanks and a line feed: the catalogue log names it when it skips it.
ODD_PACKAGE = 'broken "new"\nrelease = x.zip'
ESCAPES = {'"': b'"', '\\': b'\\', 'n': b'\n', 'r': b'\r', 't': b'\t'}


def parse_logfmt(line):
    """The pairs of one logfmt line as a dict of str to bytes; raises ValueError on anything else."""
    data = line.encode('utf-8')
    pairs, pos = {}, 0
    while pos < len(data):
        equals = data.index(b'=', pos)
        key = data[pos:equals].decode('ascii')
        if not key.isidentifier():
            raise ValueError('bad key %r in %r' % (key, line))
        pos = equals + 1
        if data[pos:pos + 1] == b'"':
            value, pos = bytearray(), pos + 1
            while data[pos:pos + 1] != b'"':
                if pos >= len(data):
                    raise ValueError('unterminated value in %r' % line)
                if data[pos:pos + 1] == b'\\':
                    kind = chr(data[pos + 1])
                    if kind == 'x':
                        value.append(int(data[pos + 2:pos + 4], 16))
                        pos += 4
                    else:
                        value += ESCAPES[kind]
                        pos += 2
                else:
                    value.append(data[pos])
                    pos += 1
            pos += 1
        else:
            end = data.find(b' ', pos)
            end = len(data) if end < 0 else end
            value, pos = data[pos:end], end
            if not value or b'"' in value:
                raise ValueError('bad bare value in %r' % line)
        pairs[key] = bytes(value)
        if pos < len(data):
            if data[pos:pos + 1] != b' ':
                raise ValueError('no blank after a pair in %r' % line)
            pos += 1
    return pairs


class LogfmtLines(unittest.TestCase):
    def test_every_line_is_one_event_and_outside_values_read_back_exactly(self):
        root = tempfile.mkdtemp(prefix='kelto-logfmt-')
        try:
            build_catalogue(os.path.join(root, 'catalogue'))
            with open(os.path.join(root, 'catalogue', ODD_PACKAGE), 'wb') as f:
                f.write(b'PK not really a zip')
            with ServiceProcess(root, extra=['--log-format', 'logfmt']) as service:
                get(service.base + '/say%20"hi"?q=a=b')
                exchange(service.base, b'GET /raw"quote\\back HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n')
                self.assertTrue(wait_until(lambda: sum('event=request' in line for line in service.log) >= 2))
            events = [parse_logfmt(line) for line in service.log]
        finally:
            shutil.rmtree(root, ignore_errors=True)

        for event in events:
            self.assertIn('time', event)
            self.assertIn(event['event'], (b'request', b'message', b'trouble'))
        skipped = [e['msg'] for e in events if e['event'] == b'message' and e['msg'].startswith(b'skipping ')]
        self.assertEqual(len(skipped), 1, skipped)
        self.assertTrue(skipped[0].startswith(b'skipping ' + ODD_PACKAGE.encode() + b': '), skipped[0])
        requests = [e for e in events if e['event'] == b'request']
        # A line is written after its reply is sent, so the second request's line may come first.
        self.assertEqual(sorted((e['method'], e['target'], e['status']) for e in requests),
                         [(b'GET', b'/raw"quote\\back', b'404'), (b'GET', b'/say%20"hi"?q=a=b', b'404')])
        self.assertEqual(set(requests[0]), {'time', 'event', 'remote', 'method', 'target', 'status', 'bytes', 'ms'})

    def test_the_parser_refuses_what_is_not_logfmt(self):
        for line in ('time=1 msg="open', 'a="b"c=d', 'bare=say"hi"', '=x'):
            with self.assertRaises(ValueError, msg=line):
                parse_logfmt(line)


if __name__ == '__main__':
    unittest.main(verbosity=2)
