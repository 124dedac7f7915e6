"""A browser's part in the console's login, spoken with http.client: cookies kept as the service sets them, the
CSRF token read from each form, and the kelto-service user command fed a password on standard input."""
import http.client
import os
import re
import subprocess
import urllib.parse

from kelto_harness.service import service_binary, service_database

# The cheapest scrypt cost the service takes, so each login costs a millisecond and not a tenth of a second.
TEST_SCRYPT = ('--password-scrypt-n', '1024')


def user_command(root, *words, password=None):
    """kelto-service user WORDS on the state below root; password, when given, is its standard input."""
    args = [service_binary(), 'user'] + list(words) + ['--data-dir', os.path.join(root, 'data')] + list(TEST_SCRYPT)
    database = service_database(root)
    if database:
        args += ['--database', database]
    return subprocess.run(args, input=None if password is None else password + '\n', capture_output=True, text=True,
                          timeout=60)


class Response:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body
        self.text = body.decode('utf-8', 'replace')

    def header(self, name):
        return next((v for k, v in self.headers if k.lower() == name.lower()), None)

    def set_cookies(self):
        return [v for k, v in self.headers if k.lower() == 'set-cookie']

    def form_token(self):
        match = re.search(r'name="csrf" value="([0-9a-f]+)"', self.text)
        return match.group(1) if match else None


class ConsoleClient:
    """One browser: its cookies, its address (source) and, for https://, the TLS context it trusts."""

    def __init__(self, base, source='127.0.0.1', context=None):
        self.base, self.source, self.context = base, source, context
        self.cookies = {}

    def request(self, method, path, fields=None, headers=None):
        parts = urllib.parse.urlsplit(self.base)
        if parts.scheme == 'https':
            connection = http.client.HTTPSConnection(parts.hostname, parts.port, timeout=30,
                                                     source_address=(self.source, 0), context=self.context)
        else:
            connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30,
                                                    source_address=(self.source, 0))
        headers = dict(headers or {})
        if self.cookies:
            headers['Cookie'] = '; '.join('%s=%s' % item for item in self.cookies.items())
        body = None
        if fields is not None:
            body = urllib.parse.urlencode(fields).encode()
            headers['Content-Type'] = 'application/x-www-form-urlencoded'
        try:
            connection.request(method, path, body=body, headers=headers)
            raw = connection.getresponse()
            response = Response(raw.status, raw.getheaders(), raw.read())
        finally:
            connection.close()
        for cookie in response.set_cookies():
            name, _, rest = cookie.partition('=')
            value = rest.split(';')[0]
            if 'Max-Age=0' in cookie:
                self.cookies.pop(name, None)
            else:
                self.cookies[name] = value
        return response

    def get(self, path, headers=None):
        return self.request('GET', path, headers=headers)

    def post(self, path, fields, headers=None):
        return self.request('POST', path, fields, headers)

    def login(self, user, password):
        """The login form fetched and sent as a browser would; the reply to the form."""
        form = self.get('/console/login')
        return self.post('/console/login', [('csrf', form.form_token()), ('user', user), ('password', password)])
