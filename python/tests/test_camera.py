"""The camera through the Python module, against kvsim over loopback."""
import os
import threading
import time

import pytest

import kvapi

OWN_NETWORK = os.environ.get("KVAPI_OWN_NETWORK") == "1"


def test_camera_found_by_address_shows_its_identity(brisa):
    assert brisa.model == kvapi.CameraModel.Brisa
    assert brisa.serial == "BR694M-24011542"
    assert brisa.address == "127.0.0.2:6363"
    assert brisa.connection == kvapi.EndpointType.Net
    info = brisa.info
    assert info.number_of_sensors == 1
    assert info.firmware_revision == brisa.firmware_revision
    assert "serial_number" in info._asdict()


def test_address_and_serial_must_name_the_same_camera(virtual_camera):
    sim = virtual_camera()
    with kvapi.Gateway() as gateway:
        for serial in ("BR694M-24011542", "br694m-24011542", str(gateway.camera(address=sim.address).serial_number)):
            assert gateway.camera(address=sim.address, serial=serial).serial == "BR694M-24011542"
        with pytest.raises(kvapi.Error, match="No camera with serial BR694M-00000001"):
            gateway.camera(address=sim.address, serial="BR694M-00000001")
        with pytest.raises(kvapi.Error, match="No camera answered at 127.0.0.9:6363"):
            gateway.camera(address="127.0.0.9")
        # A port in the address is the port, not something to add another to.
        with pytest.raises(kvapi.Error, match=r"No camera answered at 127\.0\.0\.100:6363$"):
            gateway.camera(address="127.0.0.100:6363")
        assert gateway.camera(address=sim.address + ":6363").address == "127.0.0.2:6363"


@pytest.mark.parametrize("address, says", [
    ("nonsense", "'nonsense' is not a camera's IPv4 address"),
    ("0.0.0.0", "is not the address of one camera"),
    ("255.255.255.255", "is not the address of one camera"),
    ("127.0.0.2:0", "has no port from 1 to 65535"),
])
def test_an_address_of_no_one_camera_is_a_value_error(address, says):
    with kvapi.Gateway() as gateway:
        with pytest.raises(ValueError, match=says):
            gateway.camera(address=address)


@pytest.mark.skipif(not OWN_NETWORK, reason="discovery broadcasts on every interface: only in a network of its own")
def test_discovery_finds_every_camera_and_one_by_serial(virtual_camera):
    virtual_camera(address="127.0.0.2")
    virtual_camera("preset: BrisaBC455\n", address="127.0.0.3")
    with kvapi.Gateway() as gateway:
        found = [(c.address, c.model) for c in gateway.cameras()]
        assert found == [("127.0.0.2:6363", kvapi.CameraModel.Brisa), ("127.0.0.3:6363", kvapi.CameraModel.BrisaBC455)]
        assert gateway.camera(serial="BC455M-000123-07").address == "127.0.0.3:6363"
        with pytest.raises(kvapi.Error, match="2 cameras answered"):
            gateway.camera()


def test_status_capabilities_and_sensor(brisa):
    status = brisa.status()
    assert status.main_sensor_state == kvapi.SensorState.Idle
    assert status.sensor_temperature == pytest.approx(20.0, abs=1.0)
    assert brisa.has(kvapi.Capability.Cooler)
    capabilities = brisa.capabilities()
    assert capabilities["FilterWheel"] and capabilities["MetadataKeys"]
    sensor = brisa.sensor(0)
    assert sensor.info.model == kvapi.SensorModel.ICX694
    assert (sensor.info.pixels_x, sensor.info.pixels_y) == (2750, 2200)
    assert sensor.readout_modes[0] == "Normal"
    assert sensor.gains() == [] and sensor.default_gain() is None
    with pytest.raises(IndexError):
        brisa.sensor(1)


def test_settings_and_subframe(brisa):
    sensor = brisa.sensor()
    sensor.set_setting(kvapi.Setting.FanSpeed, 2)
    assert sensor.setting(kvapi.Setting.FanSpeed) == 2
    assert sensor.settings()["FanSpeed"] == 2
    sensor.set_subframe(10, 20, 200, 150, bin=2)
    assert sensor.subframe == kvapi.Subframe(10, 20, 200, 150, 2, 2)
    sensor.subframe = kvapi.Subframe(0, 0, 64, 16)
    assert sensor.subframe == kvapi.Subframe(0, 0, 64, 16)


def test_cooler_reaches_its_setpoint(brisa):
    cooler = brisa.cooler
    cooler.on(-5.0)
    deadline = time.monotonic() + 10.0
    state = cooler.state()
    while abs(state.sensor_temperature + 5.0) > 0.5 and time.monotonic() < deadline:
        state = cooler.state()
    assert state.enabled and state.setpoint == -5.0
    assert state.sensor_temperature == pytest.approx(-5.0, abs=0.5)
    cooler.off()
    assert not cooler.state().enabled


def test_filter_wheel_moves_and_names_its_children(brisa):
    wheel = brisa.wheel
    state = wheel.state()
    assert state.slots == 7 and state.name == "FW7-MX"
    assert [(c.address, c.name) for c in state.children] == [(1, "FW5-MX")]
    wheel.move(3)
    assert wheel.position == 3
    with pytest.raises(kvapi.Error) as refused:
        wheel.move(8)
    assert refused.value.code == kvapi.StatusCode.InvalidParameter


def test_guide_pulse_ends_before_the_call_returns(brisa):
    brisa.guide(kvapi.GuideDirection.North, 50)
    assert brisa.status().pulse_guide_status == 0


def test_camera_refusal_is_an_exception_with_code_and_text(brisa):
    with pytest.raises(kvapi.Error) as refused:
        brisa.cooler.on(-200.0)
    error = refused.value
    assert error.code == kvapi.StatusCode.InvalidParameter
    assert int(error.code) == 7
    assert "Invalid Parameter" in error.text
    assert str(error).startswith("Setting the cooler failed: ")
    assert kvapi.error_text(7) in error.text


def test_leaving_the_with_blocks_closes_camera_and_gateway(virtual_camera):
    sim = virtual_camera()
    with kvapi.Gateway() as gateway:
        with gateway.camera(address=sim.address) as camera:
            camera.status()
        assert camera.closed
        with pytest.raises(ValueError, match="camera is closed"):
            camera.status()
        other = gateway.camera(address=sim.address)
    assert gateway.closed
    with pytest.raises(ValueError, match="gateway is closed"):
        other.status()
    with pytest.raises(ValueError, match="gateway is closed"):
        gateway.cameras()


def test_closing_a_camera_aborts_the_exposure_it_started(virtual_camera):
    sim = virtual_camera()
    with kvapi.Gateway() as gateway:
        with gateway.camera(address=sim.address) as camera:
            camera.expose(30.0, wait=False)
            assert camera.sensor().state() != kvapi.SensorState.Idle
        again = gateway.camera(address=sim.address)
        assert again.sensor().state() == kvapi.SensorState.Idle


def test_waiting_on_the_camera_lets_other_threads_run(brisa):
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(time.monotonic())

    worker = threading.Thread(target=count)
    worker.start()
    try:
        start = time.monotonic()
        brisa.expose(0.5)
        end = time.monotonic()
    finally:
        stop.set()
        worker.join()
    # Python code of the other thread ran while the exposure was followed.
    during = [t for t in ticks if start + 0.1 < t < end - 0.1]
    assert end - start >= 0.5
    assert during, "no other thread ran while the module waited on the camera"


def test_ctrl_c_during_an_exposure_aborts_it(brisa):
    import signal
    # Ctrl-C, as the terminal sends it, while the module waits on the camera.
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            brisa.expose(30.0)
    finally:
        timer.cancel()
    assert brisa.sensor().state() == kvapi.SensorState.Idle


def test_a_wait_that_runs_out_raises_timeout_error(brisa):
    with pytest.raises(TimeoutError, match="not ReadyToDownload"):
        brisa.expose(30.0, timeout=0.2)
    assert brisa.sensor().state() == kvapi.SensorState.Exposing
    brisa.abort()
    assert brisa.sensor().state() == kvapi.SensorState.Idle
