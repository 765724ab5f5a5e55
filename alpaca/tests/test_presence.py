"""The server through a camera reboot and a camera gone and started again: clients stay connected, see why reads
fail while the camera is away, the exposure in flight fails cleanly and the next one works without reconnecting."""
import os
import re
import select
import time

import numpy as np

import pattern
from test_camera import image_bytes

WIDTH, HEIGHT = 200, 100


def connect_cooling(alpaca):
    """Connects, sets a small window and the cooler on at -5 C, and waits for it to draw power."""
    alpaca.put("camera/0", "connected", Connected="True")
    alpaca.put("camera/0", "numx", NumX=WIDTH)
    alpaca.put("camera/0", "numy", NumY=HEIGHT)
    alpaca.put("camera/0", "setccdtemperature", SetCCDTemperature=-5)
    alpaca.put("camera/0", "cooleron", CoolerOn="True")
    alpaca.wait("camera/0", "coolerpower", lambda p: p > 0)


def setup_state(alpaca):
    return alpaca.session.get(alpaca.base + "/setup/state", timeout=30).json()["cameras"][0]


def wait_until(what, predicate, timeout=40.0):
    deadline = time.monotonic() + timeout
    while True:
        value = what()
        if predicate(value):
            return value
        assert time.monotonic() < deadline, "stayed %r" % (value,)
        time.sleep(0.05)


def camera_says(camera, expression, timeout=30.0):
    """Asks kvsim for its state until a line of it matches: what the virtual camera really holds."""
    deadline = time.monotonic() + timeout
    while True:
        camera.send("state")
        line = b""
        while not line.endswith(b"requests received\n"):
            left = deadline - time.monotonic()
            assert left > 0, "kvsim's state never matched %r: %r" % (expression, line)
            if select.select([camera.process.stdout], [], [], left)[0]:
                line += os.read(camera.process.stdout.fileno(), 4096)
        last = line.decode(errors="replace").splitlines()[-1]
        if re.search(expression, last):
            return last
        time.sleep(0.1)


def expose_again(alpaca, number=1):
    """The next exposure, on the same connection, as the client would after a failed one; the camera's
    exposure `number` (a rebooted camera counts from one again)."""
    alpaca.put("camera/0", "startexposure", Duration=0.1, Light="True")
    alpaca.wait("camera/0", "imageready", lambda ready: ready is True)
    assert alpaca.get("camera/0", "camerastate") == 0
    np.testing.assert_array_equal(image_bytes(alpaca), pattern.frame(0, 0, WIDTH, HEIGHT, exposure=number).T)


def test_a_reboot_fails_the_exposure_in_flight_and_the_cooler_is_set_again(kvsim, server):
    camera = kvsim(stdin=True)
    _, a = server()
    connect_cooling(a)
    a.put("camera/0", "startexposure", Duration=4, Light="True")
    a.wait("camera/0", "camerastate", lambda state: state == 2)
    camera.send("reboot 1")

    assert a.wait("camera/0", "camerastate", lambda state: state == 5, timeout=30) == 5
    assert a.get("camera/0", "imageready") is False
    state = setup_state(a)
    assert state["reboots"] == 1 and "rebooted during the exposure" in state["problem"], state
    # What the client had set is the camera's again: it cools at the same set-point.
    a.wait("camera/0", "cooleron", lambda on: on is True)
    assert a.get("camera/0", "setccdtemperature") == -5
    camera_says(camera, r"cooler on at -5 C.*rebooted 1 times")
    a.wait("camera/0", "coolerpower", lambda p: p > 0)
    assert a.get("camera/0", "connected") is True
    expose_again(a)


def test_a_camera_gone_and_started_again_at_its_address(kvsim, server):
    camera = kvsim()
    _, a = server()
    connect_cooling(a)
    a.put("camera/0", "startexposure", Duration=5, Light="True")
    a.wait("camera/0", "camerastate", lambda state: state == 2)
    camera.stop()

    # Once the camera is known to be away, what it would have to tell is an error that says so.
    number, text = wait_until(lambda: a.error("GET", "camera/0", "ccdtemperature"), lambda answer: answer[0] != 0)
    assert number == 0x500 and "has not answered since" in text, text
    for member in ("coolerpower", "heatsinktemperature", "cooleron"):
        assert a.error("GET", "camera/0", member)[0] == 0x500
    assert a.get("camera/0", "camerastate") == 5 and a.get("camera/0", "imageready") is False
    names = {item["Name"] for item in a.get("camera/0", "devicestate")}
    assert "CameraState" in names and "CCDTemperature" not in names
    # Writes that need the camera fail at once; the client stays connected.
    assert a.error("PUT", "camera/0", "startexposure", Duration=0.1, Light="True")[0] == 0x500
    assert a.error("PUT", "camera/0", "cooleron", CoolerOn="True")[0] == 0x500
    assert a.get("camera/0", "connected") is True
    assert "stopped answering during the exposure" in setup_state(a)["problem"]
    assert setup_state(a)["answering"] is False

    camera = kvsim(stdin=True)
    wait_until(lambda: a.error("GET", "camera/0", "ccdtemperature"), lambda answer: answer[0] == 0)
    # The new camera process starts with its cooler off; the server sets it again.
    a.wait("camera/0", "cooleron", lambda on: on is True)
    assert a.get("camera/0", "setccdtemperature") == -5
    camera_says(camera, r"cooler on at -5 C")
    a.wait("camera/0", "coolerpower", lambda p: p > 0)
    assert setup_state(a)["reboots"] >= 1
    expose_again(a)


def test_an_exposure_given_up_in_a_long_silence_is_aborted_before_the_next(kvsim, server):
    """The link pauses longer than the library waits: the exposure fails although the camera kept it running; the
    next StartExposure is not refused as busy."""
    camera = kvsim(stdin=True)
    _, a = server()
    connect_cooling(a)
    a.put("camera/0", "startexposure", Duration=60, Light="True")
    a.wait("camera/0", "camerastate", lambda state: state == 2)
    camera.send("pause 14")
    wait_until(lambda: a.error("GET", "camera/0", "ccdtemperature")[0], lambda number: number == 0x500)
    assert a.get("camera/0", "camerastate") == 5
    wait_until(lambda: a.error("GET", "camera/0", "ccdtemperature")[0], lambda number: number == 0)
    # The camera kept its state: no reboot, and the failed exposure still shows.
    assert a.get("camera/0", "camerastate") == 5 and setup_state(a)["reboots"] == 0
    camera_says(camera, r"sensor state 5/.*cooler on at -5 C")
    expose_again(a, number=2)
