"""Virtual cameras for the tests: kvsim, run as a program on a loopback address."""
import os
import select
import signal
import subprocess
import time

import pytest

# The library keeps its files under HOME: the tests give it a folder of their own.
_HOME = None


def pytest_configure(config):
    global _HOME
    import tempfile
    _HOME = tempfile.mkdtemp(prefix="kvapi-python-home-")
    os.environ["HOME"] = _HOME


def pytest_unconfigure(config):
    import shutil
    if _HOME:
        shutil.rmtree(_HOME, ignore_errors=True)


class VirtualCamera:
    """kvsim on `address`, described by a YAML text; stopped by stop()."""

    def __init__(self, address, config, workdir, extra=()):
        kvsim = os.environ.get("KVSIM")
        if not kvsim:
            pytest.skip("KVSIM names no kvsim program")
        path = os.path.join(workdir, "camera-%s.yml" % address)
        with open(path, "w") as f:
            f.write(config)
        self.address = address
        self.process = subprocess.Popen(
            [kvsim, "--config", path, "--address", address, "--no-stdin", "--quiet", *extra],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self._wait_for("answering on", timeout=10.0)

    def _wait_for(self, text, timeout):
        deadline = time.monotonic() + timeout
        seen = b""
        while text.encode() not in seen:
            left = deadline - time.monotonic()
            if left <= 0 or self.process.poll() is not None:
                self.stop()
                raise RuntimeError("kvsim did not start: %s" % seen.decode(errors="replace"))
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 4096)
                if not chunk and self.process.poll() is not None:
                    continue
                seen += chunk

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


# A Brisa (CCD, message-mode download) whose cooler and wheel move fast enough
# for a test, and whose images carry key/value metadata.
BRISA = """preset: Brisa
thermal: { ambient: 20, maxDelta: 35, coolingRate: 40, warmingRate: 40 }
filterWheel: { present: true, id: 56, slotMoveMs: 40, children: [48] }
capabilities: { eSupportsMetadataKeys: true }
images:
  metadataKeys: [{ key: Site, type: STRING, value: La Palma }]
"""


@pytest.fixture
def virtual_camera(tmp_path):
    """Starts virtual cameras: virtual_camera(config, address="127.0.0.2")."""
    started = []

    def start(config=BRISA, address="127.0.0.2", extra=()):
        camera = VirtualCamera(address, config, str(tmp_path), extra)
        started.append(camera)
        return camera

    yield start
    for camera in started:
        camera.stop()


@pytest.fixture
def brisa(virtual_camera):
    """A Brisa on 127.0.0.2 and a gateway; yields the camera, initialised."""
    import kvapi
    sim = virtual_camera()
    with kvapi.Gateway() as gateway:
        with gateway.camera(address=sim.address) as camera:
            yield camera


# The Brisa with a sensor of 240 x 180 pixels, so that whole frames stay small.
SMALL_BRISA = BRISA + "sensors: [{ pixels: [240, 180] }]\n"


@pytest.fixture
def small_brisa(virtual_camera):
    """A Brisa of 240 x 180 pixels on 127.0.0.2; yields the camera, initialised."""
    import kvapi
    sim = virtual_camera(SMALL_BRISA)
    with kvapi.Gateway() as gateway:
        with gateway.camera(address=sim.address) as camera:
            yield camera


@pytest.fixture
def bc455(virtual_camera):
    """A BrisaBC455 (IMX455, stream-mode download) on 127.0.0.3; yields the camera, initialised."""
    import kvapi
    sim = virtual_camera("preset: BrisaBC455\n", address="127.0.0.3")
    with kvapi.Gateway() as gateway:
        with gateway.camera(address=sim.address) as camera:
            yield camera
