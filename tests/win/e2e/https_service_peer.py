#!/usr/bin/python3
"""kelto-service over HTTPS on 127.0.0.1 for the agent's HTTPS test under Wine, run as a ctest fixture.

start DIR SERVICE: packs the sample catalogue into DIR/catalogue, makes a throwaway CA (DIR/tls/ca.der, for the Wine
                   prefix's trusted roots) and a certificate for 127.0.0.1 and localhost, starts the native
                   kelto-service binary SERVICE on a free HTTPS port alone, and writes the port to DIR/state.
stop DIR: the service stops within a second; it also stops by itself after ten minutes.
"""
import os
import sys
import time

from kelto_harness import fixture_peer
from kelto_harness.update_run import catalogue, certificates, peers

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))


def serve(directory, binary):
    releases = os.path.join(directory, "releases")
    os.makedirs(releases, exist_ok=True)
    tls = certificates.LoopbackCertificates(os.path.join(directory, "tls"))
    service = peers.Service(binary, directory, os.path.join(directory, "catalogue"), releases,
                            os.path.join(directory, "service.log"), tls=tls)
    service.start()
    try:
        fixture_peer.publish(directory, str(service.port))
        alive = fixture_peer.Lifetime(directory)
        while alive:
            time.sleep(0.2)
    finally:
        service.stop()


def prepare(directory, binary):
    if not os.access(binary, os.X_OK):
        return "kelto-service is not built at %s (build the native preset first)" % binary
    catalogue.build_catalogue(os.path.join(REPO, "samples"), os.path.join(directory, "catalogue"))
    certificates.LoopbackCertificates(os.path.join(directory, "tls")).make()
    return None


if __name__ == "__main__":
    sys.exit(fixture_peer.run(__file__, "kelto-service over HTTPS",
                              "https_service_peer.py start DIR SERVICE | stop DIR",
                              1, prepare, serve, stale=("service.log",)))
