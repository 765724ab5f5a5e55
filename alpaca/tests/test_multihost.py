"""Two hosts: the server and kvsim in one network namespace, the client in another, joined by a veth pair."""
import json
import socket
import subprocess
import time

import numpy as np
import pytest

import pattern
from conftest import Alpaca, start_kvsim, start_server

SERVER_ADDRESS = "10.211.0.2"
CLIENT_ADDRESS = "10.211.0.1"


def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=20)


@pytest.fixture
def server_host():
    """A second network namespace, joined to this one by a veth pair; yields the prefix that runs a program in it."""
    try:
        run("ip", "link", "show", "lo")
        holder = subprocess.Popen(["unshare", "--net", "sh", "-c", "echo ready; exec sleep 600"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        assert holder.stdout.readline().strip() == b"ready", holder.stderr.read()
    except (OSError, subprocess.CalledProcessError, AssertionError) as e:
        pytest.skip("no second network namespace can be made here: %s" % e)
    inside = ["nsenter", "--target", str(holder.pid), "--net"]
    try:
        run("ip", "link", "add", "kvc0", "type", "veth", "peer", "name", "kvs0", "netns", str(holder.pid))
        run("ip", "addr", "add", CLIENT_ADDRESS + "/24", "dev", "kvc0")
        run("ip", "link", "set", "kvc0", "up")
        run(*inside, "ip", "link", "set", "lo", "up")
        run(*inside, "ip", "addr", "add", SERVER_ADDRESS + "/24", "dev", "kvs0")
        run(*inside, "ip", "link", "set", "kvs0", "up")
        yield inside
    finally:
        holder.kill()
        holder.wait()
        subprocess.run(["ip", "link", "del", "kvc0"], stderr=subprocess.DEVNULL)


def test_discovery_and_an_exposure_across_hosts(tmp_path, server_host):
    camera = start_kvsim(tmp_path, prefix=server_host)
    server = start_server(tmp_path, ["--address", "127.0.0.2"], prefix=server_host)
    try:
        # Discovery by broadcast on the client's network, answered from the server's host.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            s.bind((CLIENT_ADDRESS, 0))
            s.settimeout(1.0)
            deadline = time.monotonic() + 20
            while True:
                s.sendto(b"alpacadiscovery1", ("10.211.0.255", 32227))
                try:
                    data, sender = s.recvfrom(1500)
                    break
                except socket.timeout:
                    # The veth pair takes a moment to carry traffic.
                    assert time.monotonic() < deadline, "no discovery answer across the veth pair"
        port = json.loads(data)["AlpacaPort"]
        assert sender[0] == SERVER_ADDRESS and port == 11111

        alpaca = Alpaca("http://%s:%d" % (sender[0], port))
        devices = alpaca.session.get(alpaca.base + "/management/v1/configureddevices").json()["Value"]
        assert devices[0]["DeviceType"] == "Camera"
        alpaca.put("camera/0", "connected", Connected="True")
        alpaca.put("camera/0", "numx", NumX=64)
        alpaca.put("camera/0", "numy", NumY=48)
        alpaca.put("camera/0", "startexposure", Duration=0.05, Light="True")
        alpaca.wait("camera/0", "imageready", lambda ready: ready)
        r = alpaca.get_raw("camera/0", "imagearray", headers={"Accept": "application/imagebytes"})
        pixels = np.frombuffer(r.content[44:], dtype="<u2").reshape(64, 48)
        np.testing.assert_array_equal(pixels, pattern.frame(0, 0, 64, 48, exposure=1).T)
    finally:
        assert server.stop() == 0, server.output.decode(errors="replace")
        camera.stop()
