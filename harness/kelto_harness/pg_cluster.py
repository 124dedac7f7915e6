"""A throwaway PostgreSQL cluster for tests and benchmarks: Debian's PostgreSQL in a temporary folder, listening
on a free loopback port, owned by the unprivileged 'postgres' user when started as root (the server refuses root)."""
import glob
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile


def _newest_server_bin():
    # Debian keeps each major version's server programs apart; take the newest installed.
    found = sorted(glob.glob('/usr/lib/postgresql/*/bin/initdb'), key=lambda p: int(p.split('/')[4]))
    return os.path.dirname(found[-1]) if found else '/usr/lib/postgresql/15/bin'


PG_BIN = os.environ.get('KELTO_PG_BIN') or _newest_server_bin()
SUPERUSER = 'kelto'
FIELD, RECORD = '\x1f', '\x1e'


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def _typed(field):
    if field.startswith('\\x'):
        return bytes.fromhex(field[2:])
    if field.lstrip('-').isdigit():
        return int(field)
    return field


class PostgresCluster:
    def __init__(self, settings=(), folder=None):
        """settings: extra server settings, as name=value; folder: that of a cluster started before, to stop it."""
        self.dir = folder or tempfile.mkdtemp(prefix='kelto-pg-')
        self.data = os.path.join(self.dir, 'data')
        self.port = free_port()
        self.settings = list(settings)
        self._owner = None
        if os.geteuid() == 0:
            self._owner = pwd.getpwnam('postgres')
            os.chown(self.dir, self._owner.pw_uid, self._owner.pw_gid)

    def _run(self, args, **kwargs):
        if self._owner:
            args = ['runuser', '-u', self._owner.pw_name, '--'] + args
        return subprocess.run(args, check=True, cwd=self.dir, **kwargs)

    def start(self):
        self._run([os.path.join(PG_BIN, 'initdb'), '-D', self.data, '-A', 'trust', '-U', SUPERUSER, '-E', 'UTF8',
                   '--locale=C', '--no-sync'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        options = ['-p', str(self.port), '-k', self.dir, '-c', 'listen_addresses=127.0.0.1', '-c', 'fsync=off',
                   '-c', 'synchronous_commit=off', '-c', 'full_page_writes=off', '-c', 'max_connections=300']
        for setting in self.settings:
            options += ['-c', setting]
        self._run([os.path.join(PG_BIN, 'pg_ctl'), '-D', self.data, '-l', os.path.join(self.dir, 'server.log'), '-w',
                   '-o', ' '.join(options), 'start'], stdout=subprocess.DEVNULL)
        return self

    def stop(self):
        if os.path.exists(os.path.join(self.data, 'postmaster.pid')):
            self._run([os.path.join(PG_BIN, 'pg_ctl'), '-D', self.data, '-m', 'immediate', 'stop'],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)

    def uri(self, database, port=None):
        return 'postgresql://%s@127.0.0.1:%d/%s' % (SUPERUSER, port or self.port, database)

    def psql(self, database, script, variables=None):
        """Runs script (psql variables such as :'name' are quoted by psql) and returns its rows; bytea values as
        bytes, integers as int."""
        args = ['psql', '-X', '-q', '-A', '-t', '-F', FIELD, '-R', RECORD, '-v', 'ON_ERROR_STOP=1',
                '-h', '127.0.0.1', '-p', str(self.port), '-U', SUPERUSER, '-d', database]
        for name, value in (variables or {}).items():
            args += ['-v', '%s=%s' % (name, value)]
        out = subprocess.run(args, input=script, capture_output=True, text=True, check=True).stdout
        return [tuple(_typed(f) for f in record.split(FIELD)) for record in out.strip('\n').split(RECORD) if record]

    def create_database(self, name):
        self.psql('postgres', 'CREATE DATABASE :"name";\n', {'name': name})
        return self.uri(name)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main(command, state):
    """For a test fixture: 'start STATE' starts a cluster and writes its superuser URI (for the database 'postgres')
    to STATE/uri and its folder to STATE/dir; 'stop STATE' stops it."""
    if command == 'start':
        os.makedirs(state, exist_ok=True)
        cluster = PostgresCluster().start()
        with open(os.path.join(state, 'dir'), 'w') as f:
            f.write(cluster.dir)
        with open(os.path.join(state, 'uri'), 'w') as f:
            f.write(cluster.uri('postgres'))
    elif command == 'stop':
        with open(os.path.join(state, 'dir')) as f:
            PostgresCluster(folder=f.read()).stop()
        shutil.rmtree(state, ignore_errors=True)
    else:
        sys.exit('usage: python3 -m kelto_harness.pg_cluster start|stop STATE_FOLDER')


if __name__ == '__main__':
    main(*sys.argv[1:3])
