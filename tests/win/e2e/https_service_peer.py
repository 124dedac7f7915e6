#!/usr/bin/python3
"""kelto-service over HTTPS on 127.0.0.1 for the agent's HTTPS test under Wine, run as a ctest fixture.

start DIR SERVICE: packs the sample catalogue into DIR/catalogue, makes a throwaway CA (DIR/tls/ca.der, for the Wine
                   prefix's trusted roots) and a certificate for 127.0.0.1 and localhost, starts the native
                   kelto-service binary SERVICE on a free HTTPS port alone, and writes the port to DIR/state.
stop DIR: the service stops within a second; it also stops by itself after ten minutes.
"""
import os
import subprocess
import sys
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(REPO, "scripts", "update-run"))
from kelto_run import catalogue, certificates, peers  # noqa: E402

LIFETIME = 600


def serve(directory, binary):
    state = os.path.join(directory, "state")
    releases = os.path.join(directory, "releases")
    os.makedirs(releases, exist_ok=True)
    tls = certificates.LoopbackCertificates(os.path.join(directory, "tls"))
    service = peers.Service(binary, directory, os.path.join(directory, "catalogue"), releases,
                            os.path.join(directory, "service.log"), tls=tls)
    service.start()
    try:
        with open(state + ".tmp", "w") as f:
            f.write(str(service.port))
        os.replace(state + ".tmp", state)
        deadline = time.monotonic() + LIFETIME
        while time.monotonic() < deadline and os.path.exists(state):
            time.sleep(0.2)
    finally:
        service.stop()


def start(directory, binary):
    if not os.access(binary, os.X_OK):
        print("kelto-service is not built at %s (build the native preset first)" % binary, file=sys.stderr)
        return 1
    os.makedirs(directory, exist_ok=True)
    for stale in ("state", "service.log"):
        if os.path.exists(os.path.join(directory, stale)):
            os.remove(os.path.join(directory, stale))
    catalogue.build_catalogue(os.path.join(REPO, "samples"), os.path.join(directory, "catalogue"))
    certificates.LoopbackCertificates(os.path.join(directory, "tls")).make()
    with open(os.path.join(directory, "serve.err"), "wb") as errors:
        server = subprocess.Popen([sys.executable, __file__, "serve", directory, binary], start_new_session=True,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
    for _ in range(600):
        if os.path.exists(os.path.join(directory, "state")):
            return 0
        if server.poll() is not None:
            break
        time.sleep(0.05)
    with open(os.path.join(directory, "serve.err")) as f:
        print("kelto-service did not start over HTTPS: " + f.read(), file=sys.stderr)
    return 1


def main():
    if len(sys.argv) == 4 and sys.argv[1] in ("start", "serve"):
        if sys.argv[1] == "start":
            return start(sys.argv[2], sys.argv[3])
        serve(sys.argv[2], sys.argv[3])
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "stop":
        state = os.path.join(sys.argv[2], "state")
        if os.path.exists(state):
            os.remove(state)
        return 0
    print("usage: https_service_peer.py start DIR SERVICE | stop DIR", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
