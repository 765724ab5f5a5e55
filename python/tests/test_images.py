"""Exposures and downloads through the Python module, pixel for pixel."""
import gc

import numpy as np
import pytest

import kvapi
import pattern


def exposed(camera, subframe, seconds=0.01, **options):
    camera.sensor().subframe = subframe
    camera.expose(seconds, **options)


def test_download_equals_the_test_pattern_and_shares_the_image(brisa):
    exposed(brisa, kvapi.Subframe(0, 0, 2750, 2200))
    image = brisa.download()
    assert image.dtype == np.uint16 and image.shape == (2200, 2750)
    assert np.array_equal(image, pattern.frame(0, 0, 2750, 2200, exposure=1))
    # The array is a read-only view of the library's buffer, not a copy.
    assert not image.flags.owndata and not image.flags.writeable
    assert isinstance(image.base, kvapi._ImageShare)
    statistics = brisa.sensor().download_statistics()
    assert statistics.complete and statistics.bytes == image.nbytes
    assert statistics.packets_received == statistics.packets_expected


def test_binned_subframes_arrive_as_the_camera_bins_them(brisa):
    for exposure, (left, top, width, height, b) in enumerate([(10, 20, 200, 150, 2), (3, 5, 101, 77, 3)], start=1):
        exposed(brisa, kvapi.Subframe(left, top, width, height, b, b))
        image = brisa.download(copy=True)
        assert image.shape == (height, width)
        assert np.array_equal(image, pattern.frame(left, top, width, height, exposure, bin=b))


def test_next_download_is_refused_while_an_array_shares_the_image(brisa):
    exposed(brisa, kvapi.Subframe(0, 0, 64, 16))
    first = brisa.download()
    row = first[3]  # a view of the view keeps the image too
    del first
    brisa.expose(0.01)
    with pytest.raises(BufferError, match="copy=True"):
        brisa.download()
    assert np.array_equal(row, pattern.frame(0, 0, 64, 16, exposure=1)[3])
    del row
    second = brisa.download()
    assert np.array_equal(second, pattern.frame(0, 0, 64, 16, exposure=2))
    del second
    # A copy is the array's own: the next download goes ahead.
    brisa.expose(0.01)
    third = brisa.download(copy=True)
    assert third.flags.owndata and third.flags.writeable
    brisa.expose(0.01)
    assert np.array_equal(brisa.download(copy=True), pattern.frame(0, 0, 64, 16, exposure=4))
    assert np.array_equal(third, pattern.frame(0, 0, 64, 16, exposure=3))


def test_array_outlives_camera_and_gateway(virtual_camera):
    sim = virtual_camera()
    with kvapi.Gateway() as gateway, gateway.camera(address=sim.address) as camera:
        exposed(camera, kvapi.Subframe(0, 0, 300, 40))
        image = camera.download()
    assert gateway.closed
    gc.collect()
    assert np.array_equal(image, pattern.frame(0, 0, 300, 40, exposure=1))


def test_metadata_is_a_dict_with_the_record_and_the_cameras_keys(brisa):
    exposed(brisa, kvapi.Subframe(0, 0, 64, 16), seconds=0.02)
    brisa.download()
    metadata = brisa.metadata()
    assert (metadata["width"], metadata["height"]) == (64, 16)
    assert metadata["exposure_duration"] == pytest.approx(0.02, abs=1e-4)
    assert len(metadata["layers"]) == 1 and metadata["layers"][0]["width"] == 64
    keys = metadata["keys"]
    assert keys["ExposureTime"] == pytest.approx(0.02, abs=1e-3)
    assert keys["Serial"] == "BR694M-24011542"
    assert keys["Site"] == "La Palma"
    assert keys["LightFrame"] is True


def test_dark_frame_metadata(brisa):
    exposed(brisa, kvapi.Subframe(0, 0, 64, 16), light=False)
    brisa.download(copy=True)
    assert brisa.metadata()["keys"]["LightFrame"] is False


def test_two_gain_layers_arrive_as_a_three_dimensional_array(virtual_camera):
    sim = virtual_camera("preset: BrisaCMOS\n", address="127.0.0.3")
    with kvapi.Gateway() as gateway, gateway.camera(address=sim.address) as camera:
        exposed(camera, kvapi.Subframe(0, 100, 4096, 8), readout_mode=0)
        image = camera.download()
        assert image.shape == (2, 8, 4096)
        for layer in (0, 1):
            assert np.array_equal(image[layer], pattern.frame(0, 100, 4096, 8, exposure=1, layer=layer))
        assert len(camera.metadata()["layers"]) == 2


def test_readout_mode_by_name_and_bad_arguments(brisa):
    sensor = brisa.sensor()
    sensor.subframe = kvapi.Subframe(0, 0, 64, 16)
    sensor.expose(0.01, readout_mode="fast mode")
    assert sensor.download(copy=True).shape == (16, 64)
    with pytest.raises(ValueError, match="no readout mode 'Slow'"):
        sensor.expose(0.01, readout_mode="Slow")
    with pytest.raises(ValueError, match="negative"):
        sensor.expose(-1.0)


def test_download_without_an_image_is_refused(brisa):
    with pytest.raises(kvapi.Error) as refused:
        brisa.download()
    assert refused.value.code == kvapi.StatusCode.ImageNotAvailable
