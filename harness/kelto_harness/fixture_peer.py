"""The life of a test peer that ctest starts and stops as a fixture.

"start DIR ARGS..." prepares DIR, launches "serve DIR ARGS..." of the same script detached, and returns once the
serving peer has published DIR/state (what it listens on). "stop DIR" removes that file; the serving peer watches it
and ends within a second, or by itself after LIFETIME seconds when nobody stops it.
"""
import os
import subprocess
import sys
import time

LIFETIME = 600


def _state(directory):
    return os.path.join(directory, "state")


def publish(directory, text):
    """Writes the state file in one step, so "start" never reads half of it."""
    state = _state(directory)
    with open(state + ".tmp", "w") as f:
        f.write(text)
    os.replace(state + ".tmp", state)


class Lifetime:
    """True while the peer is to go on serving: not stopped, and not older than LIFETIME."""

    def __init__(self, directory):
        self._state = _state(directory)
        self._deadline = time.monotonic() + LIFETIME

    def __bool__(self):
        return time.monotonic() < self._deadline and os.path.exists(self._state)


def _start(script, what, directory, args, prepare, stale):
    os.makedirs(directory, exist_ok=True)
    for name in ("state",) + tuple(stale):
        if os.path.exists(os.path.join(directory, name)):
            os.remove(os.path.join(directory, name))
    problem = prepare(directory, *args)
    if problem:
        print(problem, file=sys.stderr)
        return 1
    errors_path = os.path.join(directory, "serve.err")
    with open(errors_path, "wb") as errors:
        server = subprocess.Popen([sys.executable, script, "serve", directory] + list(args), start_new_session=True,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
    for _ in range(600):
        if os.path.exists(_state(directory)):
            return 0
        if server.poll() is not None:
            break
        time.sleep(0.05)
    with open(errors_path) as f:
        print("%s did not start: %s" % (what, f.read()), file=sys.stderr)
    return 1


def run(script, what, usage, arguments, prepare, serve, stale=()):
    """The peer's command line. arguments: how many ARGS follow DIR; prepare(DIR, *ARGS) returns a problem text or
    None; serve(DIR, *ARGS) publishes the state and serves while its Lifetime lasts; stale: files of an earlier run
    to remove before preparing."""
    argv = sys.argv[1:]
    if len(argv) == 2 + arguments and argv[0] == "start":
        return _start(script, what, argv[1], argv[2:], prepare, stale)
    if len(argv) == 2 + arguments and argv[0] == "serve":
        serve(argv[1], *argv[2:])
        return 0
    if len(argv) == 2 and argv[0] == "stop":
        if os.path.exists(_state(argv[1])):
            os.remove(_state(argv[1]))
        return 0
    print("usage: " + usage, file=sys.stderr)
    return 2
