"""kvsim and kvalpaca as programs, and a small Alpaca client, for the server's tests."""
import os
import select
import signal
import socket
import subprocess
import time

import pytest
import requests

# The library keeps its files under HOME: the tests give it a folder of their own.
_HOME = None


def pytest_configure(config):
    global _HOME
    import tempfile
    _HOME = tempfile.mkdtemp(prefix="kvalpaca-home-")
    os.environ["HOME"] = _HOME


def pytest_unconfigure(config):
    import shutil
    if _HOME:
        shutil.rmtree(_HOME, ignore_errors=True)


def program(name):
    path = os.environ.get(name)
    if not path:
        pytest.skip("%s names no program" % name)
    return path


class Process:
    """A program whose output is read until a line says it is ready; stop() ends it."""

    def __init__(self, argv, ready, timeout=20.0, stdin=False, prefix=()):
        self.process = subprocess.Popen(
            [*prefix, *argv], stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        self.output = b""
        self.wait_for(ready, timeout)

    def wait_for(self, text, timeout):
        deadline = time.monotonic() + timeout
        while text.encode() not in self.output:
            left = deadline - time.monotonic()
            if left <= 0 or self.process.poll() is not None:
                output = self.output.decode(errors="replace")
                self.stop()
                raise RuntimeError("%r did not say %r: %s" % (self.process.args[0], text, output))
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if chunk:
                    self.output += chunk

    def send(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        for stream in (self.process.stdout, self.process.stdin):
            if stream:
                stream.close()
        return self.process.returncode


# A Brisa (CCD, message-mode download) with a cooler and a filter wheel that
# move fast enough for a test.
BRISA = """preset: Brisa
thermal: { ambient: 20, maxDelta: 35, coolingRate: 40, warmingRate: 40 }
filterWheel: { present: true, id: 56, slotMoveMs: 40, children: [48] }
"""


def start_kvsim(workdir, address="127.0.0.2", config=BRISA, extra=(), prefix=(), stdin=False):
    path = os.path.join(str(workdir), "camera-%s.yml" % address)
    with open(path, "w") as f:
        f.write(config)
    args = [program("KVSIM"), "--config", path, "--address", address, "--quiet", *extra]
    if not stdin:
        args.append("--no-stdin")
    return Process(args, "answering on", prefix=prefix, stdin=stdin)


class Alpaca:
    """A client of one server, as capture programs talk to it."""

    sessions = []

    def __init__(self, base, client_id=7):
        self.base = base
        self.client_id = client_id
        self.transaction = 0
        self.session = requests.Session()
        Alpaca.sessions.append(self.session)

    def url(self, device, member):
        return "%s/api/v1/%s/%s" % (self.base, device, member)

    def get_raw(self, device, member, headers=None, **params):
        self.transaction += 1
        query = {"ClientID": self.client_id, "ClientTransactionID": self.transaction}
        query.update(params)
        return self.session.get(self.url(device, member), params=query, headers=headers, timeout=30)

    def put_raw(self, device, member, **fields):
        self.transaction += 1
        form = {"ClientID": self.client_id, "ClientTransactionID": self.transaction}
        form.update(fields)
        return self.session.put(self.url(device, member), data=form, timeout=30)

    def get(self, device, member, **params):
        r = self.get_raw(device, member, **params)
        assert r.status_code == 200, r.text
        answer = r.json()
        assert answer["ErrorNumber"] == 0, answer
        assert answer["ClientTransactionID"] == self.transaction
        return answer["Value"]

    def put(self, device, member, **fields):
        r = self.put_raw(device, member, **fields)
        assert r.status_code == 200, r.text
        answer = r.json()
        assert answer["ErrorNumber"] == 0, answer
        return answer

    def error(self, method, device, member, **params):
        r = (self.get_raw if method == "GET" else self.put_raw)(device, member, **params)
        assert r.status_code == 200, r.text
        return r.json()["ErrorNumber"], r.json()["ErrorMessage"]

    def wait(self, device, member, predicate, timeout=30.0):
        deadline = time.monotonic() + timeout
        while True:
            value = self.get(device, member)
            if predicate(value):
                return value
            assert time.monotonic() < deadline, "%s/%s stayed %r" % (device, member, value)
            time.sleep(0.02)


def start_server(workdir, extra=(), port=11111, prefix=(), state=None):
    state = state or os.path.join(str(workdir), "state.json")
    args = [program("KVALPACA"), "--port", str(port), "--state", state, "--poll", "200", *extra]
    return Process(args, "kvalpaca: serving", timeout=60.0, prefix=prefix)


@pytest.fixture
def kvsim(tmp_path):
    cameras = []

    def start(**kwargs):
        camera = start_kvsim(tmp_path, **kwargs)
        cameras.append(camera)
        return camera

    yield start
    for camera in cameras:
        camera.stop()


@pytest.fixture
def server(tmp_path):
    """Starts kvalpaca: server(extra=[...]) returns (process, Alpaca client)."""
    servers = []

    def start(extra=("--address", "127.0.0.2"), port=11111, **kwargs):
        process = start_server(tmp_path, extra, port, **kwargs)
        servers.append(process)
        return process, Alpaca("http://127.0.0.1:%d" % port)

    yield start
    stop_servers(servers)


def stop_servers(servers):
    # The clients go first, as they would.
    for session in Alpaca.sessions:
        session.close()
    for process in servers:
        assert process.stop() == 0, process.output.decode(errors="replace")


@pytest.fixture
def brisa(kvsim, server):
    """A Brisa on 127.0.0.2 served on port 11111, its camera and wheel connected."""
    kvsim()
    _, alpaca = server()
    alpaca.put("camera/0", "connected", Connected="True")
    alpaca.put("filterwheel/0", "connected", Connected="True")
    return alpaca


@pytest.fixture(scope="module")
def shared_brisa(tmp_path_factory):
    """The same, one for a whole module of tests that change nothing."""
    workdir = tmp_path_factory.mktemp("shared")
    # Its own camera address and port: the other tests of the module start theirs meanwhile.
    camera = start_kvsim(workdir, address="127.0.0.3")
    process = start_server(workdir, ["--address", "127.0.0.3", "--discovery-port", "32228"], port=11112)
    alpaca = Alpaca("http://127.0.0.1:11112")
    alpaca.put("camera/0", "connected", Connected="True")
    alpaca.put("filterwheel/0", "connected", Connected="True")
    yield alpaca
    stop_servers([process])
    camera.stop()


def raw_exchange(data, port=11111, read=True, timeout=5.0):
    """Sends bytes on a fresh connection; returns what comes back until the server closes or goes quiet."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        if not read:
            return b""
        answer = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                answer += chunk
        except socket.timeout:
            pass
        return answer
