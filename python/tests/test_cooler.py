"""The cooler through the Python module: there exactly when the camera has one,
on, off or unknown (None) as the library knows it, against kvsim over loopback."""
import pytest

import kvapi

ADDRESS = "127.0.0.4"

# A BC455 whose cooler moves fast enough for a test.
BC455 = """preset: BrisaBC455
thermal: { ambient: 20, maxDelta: 35, coolingRate: 40, warmingRate: 40 }
"""


def test_bc455_cooler_switches_on_as_the_readme_shows(virtual_camera):
    sim = virtual_camera(BC455, address=ADDRESS)
    with kvapi.Gateway() as gateway, gateway.camera(address=sim.address) as camera:
        assert camera.has(kvapi.Capability.Cooler)
        assert camera.cooler is not None
        state = camera.cooler.state()
        assert state.enabled is False and state.reported
        assert state.setpoint is None and state.power == 0.0
        camera.cooler.on(-10.0)
        state = camera.cooler.state()
        assert state.enabled is True and state.setpoint == -10.0
    # Another program finds it on: the camera reports its cooler's state.
    with kvapi.Gateway() as gateway, gateway.camera(address=sim.address) as camera:
        state = camera.cooler.state()
        assert state.enabled is True and state.reported and state.setpoint == -10.0
        assert state.power > 0.0
        camera.cooler.off()
        assert camera.cooler.state().enabled is False


def test_cooler_state_is_none_where_the_firmware_does_not_report_it(virtual_camera):
    # A Brisa with firmware 21, cooling slowly: still at full power when asked.
    sim = virtual_camera("preset: Brisa\n", address=ADDRESS)
    with kvapi.Gateway() as gateway, gateway.camera(address=sim.address) as camera:
        state = camera.cooler.state()
        assert state.enabled is None and state.setpoint is None and not state.reported
        assert state.power == 0.0
        camera.cooler.on(-8.0)
        state = camera.cooler.state()
        # What this program set, not what the camera said.
        assert state.enabled is True and state.setpoint == -8.0 and not state.reported
    with kvapi.Gateway() as gateway, gateway.camera(address=sim.address) as camera:
        state = camera.cooler.state()
        assert state.enabled is None and state.setpoint is None and not state.reported
        assert state.power == pytest.approx(100.0)
        camera.cooler.off()


def test_camera_without_a_cooler_has_none(virtual_camera):
    sim = virtual_camera("preset: Vireo\n", address=ADDRESS)
    with kvapi.Gateway() as gateway, gateway.camera(address=sim.address) as camera:
        assert not camera.has(kvapi.Capability.Cooler)
        assert camera.cooler is None
        assert camera.status().cooler_power == 0.0
