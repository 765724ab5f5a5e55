"""Arguments the camera would not take are refused before it is asked, with
the value and the range named: ParameterError (a ValueError, and a
kvapi.Error with code InvalidParameter), or TypeError for the wrong kind."""
import os
import re

import pytest

import kvapi

NAN = float("nan")


def test_version_is_the_projects():
    assert re.fullmatch(r"\d+\.\d+\.\d+", kvapi.__version__)
    assert kvapi.__version__ == os.environ["KVAPI_VERSION"]


def test_parameter_error_is_a_value_error_and_a_camera_error():
    assert issubclass(kvapi.ParameterError, ValueError)
    assert issubclass(kvapi.ParameterError, kvapi.Error)


# (what is called, the exception, what its message says). The small Brisa
# has 240 x 180 pixels, binning up to 4, exposures from 0.0001 s, five
# readout modes and a wheel of 7 positions.
SENSOR_CASES = [
    (lambda s: s.expose(0.01, bin=9), kvapi.ParameterError, "binning 9 is outside this sensor's 1 to 4"),
    (lambda s: s.expose(0.01, bin=(3, 9)), kvapi.ParameterError, "binning 9 is outside this sensor's 1 to 4"),
    (lambda s: s.expose(0.01, bin=0), kvapi.ParameterError, "binning 0 is outside this sensor's 1 to 4"),
    (lambda s: s.expose(0.01, bin="2"), TypeError, "bin takes a number of pixels or a pair"),
    (lambda s: s.expose(0.01, bin=(1, 2, 3)), TypeError, "bin takes a number of pixels or a pair"),
    (lambda s: s.expose(0.01, bin=(1, 2.5)), TypeError, "bin takes a whole number, not 2.5"),
    (lambda s: s.expose(0), kvapi.ParameterError, r"an exposure of 0 s is shorter than this sensor's shortest, 0\.0001 s"),
    (lambda s: s.expose(-1.0), kvapi.ParameterError, "the exposure time -1 s is negative"),
    (lambda s: s.expose(NAN), kvapi.ParameterError, "the exposure time nan s is negative or not a number"),
    (lambda s: s.expose(0.01, readout_mode=9), kvapi.ParameterError,
     "readout mode 9 is not one of this sensor's: 0 Normal, 1 Fast Mode, 2 Internal IR LED, 3 Circular Buffer, 4 Flash Mode"),
    (lambda s: s.expose(0.01, readout_mode=-1), kvapi.ParameterError, "readout mode -1 is negative"),
    (lambda s: s.expose(0.01, readout_mode=1.5), TypeError, "readout_mode takes a whole number, not 1.5"),
    (lambda s: s.expose(0.01, readout_mode="Slow"), kvapi.ParameterError,
     "no readout mode 'Slow'; it has 'Normal', 'Fast Mode', "),
    (lambda s: s.expose(0.01, timeout=0), kvapi.ParameterError, "timeout 0 is not a positive number of seconds"),
    (lambda s: s.set_subframe(0, 0, 241, 10), kvapi.ParameterError,
     r"left \+ width \(241\) is more than 240, the sensor's 240 pixels across at binning 1"),
    (lambda s: s.set_subframe(0, 100, 10, 41, bin=2), kvapi.ParameterError,
     r"top \+ height \(141\) is more than 90, the sensor's 180 pixels down at binning 2"),
    (lambda s: s.set_subframe(-1, 0, 10, 10), kvapi.ParameterError, "left -1 is negative"),
    (lambda s: s.set_subframe(0, 0, 0, 10), kvapi.ParameterError, "width 0 is not 1 or more"),
    (lambda s: setattr(s, "subframe", kvapi.Subframe(0, 0, 10, 10, 5, 5)), kvapi.ParameterError,
     "binning 5 is outside this sensor's 1 to 4"),
    (lambda s: s.wait_for_image(timeout=-1), kvapi.ParameterError, "timeout -1 is not a positive number of seconds"),
]


@pytest.mark.parametrize("call, error, says", SENSOR_CASES)
def test_sensor_arguments_are_refused_before_the_camera_is_asked(small_brisa, call, error, says):
    sensor = small_brisa.sensor()
    before = sensor.subframe
    with pytest.raises(error, match=says) as refused:
        call(sensor)
    if error is kvapi.ParameterError:
        assert refused.value.code == kvapi.StatusCode.InvalidParameter
    # Nothing was started nor changed.
    assert sensor.state() == kvapi.SensorState.Idle
    assert sensor.subframe == before


CAMERA_CASES = [
    (lambda c: c.guide(kvapi.GuideDirection.North, 0), kvapi.ParameterError,
     "a guide pulse of 0 ms is outside 1 to 60000 ms"),
    (lambda c: c.guide(kvapi.GuideDirection.North, 60001), kvapi.ParameterError,
     "a guide pulse of 60001 ms is outside 1 to 60000 ms"),
    (lambda c: c.wheel.move(8), kvapi.ParameterError, "Position 8 is outside 1 to 7 of this wheel"),
    (lambda c: c.wheel.move(2, timeout=0), kvapi.ParameterError, "timeout 0 is not a positive number of seconds"),
    (lambda c: c.sensor(3), IndexError, "the camera has no sensor 3; its sensors are 0"),
    (lambda c: c.download(timeout=-5), kvapi.ParameterError, "timeout -5 is not a positive number of seconds"),
]


@pytest.mark.parametrize("call, error, says", CAMERA_CASES)
def test_camera_arguments_are_refused_before_the_camera_is_asked(small_brisa, call, error, says):
    with pytest.raises(error, match=says):
        call(small_brisa)
    assert small_brisa.wheel.position == 1


GATEWAY_CASES = [
    (lambda g: kvapi.Gateway(log_level=9), kvapi.ParameterError, "log level 9 is outside 0 to 5"),
    (lambda g: kvapi.Gateway(log_level="high"), TypeError, "log_level takes a whole number"),
    (lambda g: g.camera(address="127.0.0.2", port=70000), kvapi.ParameterError, "port 70000 is outside 1 to 65535"),
    (lambda g: g.camera(address=5), TypeError, r"address takes a text \('IP' or 'IP:PORT'\), not 5"),
    (lambda g: g.camera(address="nonsense"), kvapi.ParameterError, "'nonsense' is not a camera's IPv4 address"),
]


@pytest.mark.parametrize("call, error, says", GATEWAY_CASES)
def test_gateway_arguments_are_refused(call, error, says):
    with kvapi.Gateway() as gateway:
        with pytest.raises(error, match=says):
            call(gateway)


def test_a_gain_not_in_the_sensors_list_is_refused(bc455):
    sensor = bc455.sensor()
    assert 200 in sensor.gains()
    sensor.set_setting(kvapi.Setting.AnalogGain0, 200)
    assert sensor.setting(kvapi.Setting.AnalogGain0) == 200
    with pytest.raises(kvapi.ParameterError, match="gain 12345 is not one of this sensor's AnalogGain0 values: 100, 125, "):
        sensor.set_setting(kvapi.Setting.AnalogGain0, 12345)
    assert sensor.setting(kvapi.Setting.AnalogGain0) == 200


def test_a_value_the_camera_refuses_is_a_parameter_error_naming_it(small_brisa):
    # The longest exposure is the camera's to know: it refuses, and the message says what was asked.
    sensor = small_brisa.sensor()
    with pytest.raises(kvapi.ParameterError, match=r"Starting an exposure of 1e\+06 s in readout mode 0 \(Normal\) failed: "):
        sensor.expose(1e6)
    with pytest.raises(ValueError, match="Changing FanSpeed to 5000 failed: "):
        sensor.set_setting(kvapi.Setting.FanSpeed, 5000)
