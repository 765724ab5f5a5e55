"""Binning and windows through the Python module: the image is what was asked
for, and sensor.subframe and the image's metadata say what the image is."""
import os
import subprocess
import sys

import numpy as np
import pytest

import kvapi
import pattern


def described(camera):
    """The image's window as its metadata gives it: (left, top, width, height, bin_x, bin_y)."""
    m = camera.metadata()
    return m["offset_x"], m["offset_y"], m["width"], m["height"], m["bin_x"], m["bin_y"]


@pytest.mark.parametrize("bin, bx, by", [(2, 2, 2), ((3, 2), 3, 2), ((1, 4), 1, 4), (4, 4, 4)])
def test_binning_of_an_exposure_takes_the_whole_sensor_at_it(small_brisa, bin, bx, by):
    sensor = small_brisa.sensor()
    sensor.subframe = kvapi.Subframe(5, 6, 32, 8)
    sensor.expose(0.01, bin=bin)
    image = sensor.download(copy=True)
    width, height = 240 // bx, 180 // by
    assert image.shape == (height, width)
    assert np.array_equal(image, pattern.frame(0, 0, width, height, exposure=1, bin=bx, bin_y=by))
    assert sensor.subframe == kvapi.Subframe(0, 0, width, height, bx, by)
    assert described(small_brisa) == (0, 0, width, height, bx, by)
    assert all((layer["bin_x"], layer["bin_y"]) == (bx, by) for layer in small_brisa.metadata()["layers"])


def test_an_exposure_without_binning_keeps_the_window_and_its_binning(small_brisa):
    sensor = small_brisa.sensor()
    sensor.set_subframe(10, 20, 64, 16, bin=2)
    sensor.expose(0.01)
    image = sensor.download(copy=True)
    assert np.array_equal(image, pattern.frame(10, 20, 64, 16, exposure=1, bin=2))
    # The camera's record says neither offsets nor binning; the window does.
    assert described(small_brisa) == (10, 20, 64, 16, 2, 2)


def test_an_imx_window_lives_in_the_library_and_describes_its_images(bc455):
    sensor = bc455.sensor()
    info = sensor.info
    # The camera reads its whole sensor, margins included; images are the optical area.
    assert sensor.subframe == kvapi.Subframe(0, 0, info.pixels_x, info.pixels_y)
    window = kvapi.Subframe(100, 50, 64, 48, 2, 2)
    sensor.subframe = window
    assert sensor.subframe == window
    sensor.expose(0.05)
    image = sensor.download(copy=True)
    assert np.array_equal(image, pattern.frame(100, 50, 64, 48, exposure=1, bin=2))
    assert described(bc455) == (100, 50, 64, 48, 2, 2)
    # The library refuses what the sensor cannot bin before anything is sent.
    with pytest.raises(ValueError, match="asymmetric binning"):
        sensor.set_subframe(0, 0, 64, 48, bin=(2, 1))
    assert sensor.subframe == window


def test_a_window_another_program_set_is_read_from_the_camera(small_brisa):
    sensor = small_brisa.sensor()
    sensor.set_subframe(10, 20, 64, 16, bin=2)
    other = ("import kvapi\n"
             "with kvapi.Gateway() as g:\n"
             "    g.camera(address='127.0.0.2').sensor().subframe = kvapi.Subframe(1, 2, 30, 8)\n")
    subprocess.run([sys.executable, "-c", other], check=True, env=os.environ, timeout=60)
    assert sensor.subframe == kvapi.Subframe(1, 2, 30, 8)
    sensor.expose(0.01)
    assert sensor.download(copy=True).shape == (8, 30)
    assert described(small_brisa) == (1, 2, 30, 8, 1, 1)
