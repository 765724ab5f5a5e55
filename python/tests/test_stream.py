"""Live video: Sensor.stream iterates over frames as numpy arrays with their
metadata, ends the camera's run when the loop breaks, and waits without the GIL."""
import threading
import time

import kvapi
import pattern

# Fast enough for a test: a row in a microsecond, frames at most 200 a second.
FAST_BC455 = """preset: BrisaBC455
sensors: [{ preset: IMX455, pixels: [9632, 6388], maxBin: [4, 4], pixelRate: 1e10, frameRateLimit: 200 }]
"""


def test_frames_are_the_pattern_of_their_number_and_break_ends_the_run(virtual_camera):
    sim = virtual_camera(FAST_BC455, address="127.0.0.3")
    with kvapi.Gateway() as gateway, gateway.camera(address=sim.address) as camera:
        sensor = camera.sensor()
        sensor.set_subframe(100, 50, 64, 16)
        numbers = []
        for image, info in sensor.stream(0.001, timeout=5.0):
            assert image.shape == (16, 64)
            assert (image == pattern.frame(100, 50, 64, 16, info["frame_number"])).all()
            assert abs(info["start_time"] - time.time()) < 60
            numbers.append(info["frame_number"])
            if len(numbers) == 5:
                break
        assert numbers == sorted(numbers) and len(set(numbers)) == 5
        # The loop's end stopped the run: the camera takes a single exposure again.
        camera.expose(0.001)
        assert camera.download().shape == (16, 64)


def test_statistics_and_other_threads_run_while_it_waits(virtual_camera):
    sim = virtual_camera(FAST_BC455, address="127.0.0.3")
    with kvapi.Gateway() as gateway, gateway.camera(address=sim.address) as camera:
        sensor = camera.sensor()
        sensor.set_subframe(0, 0, 32, 8)
        ticks = []
        stop = threading.Event()

        def tick():
            while not stop.is_set():
                ticks.append(1)
                time.sleep(0.001)

        ticker = threading.Thread(target=tick)
        ticker.start()
        try:
            with sensor.stream(0.02, timeout=5.0) as video:
                count = 0
                for _image, _info in video:
                    count += 1
                    if count == 5:
                        break
                stats = video.statistics()
        finally:
            stop.set()
            ticker.join()
        assert stats["frames_received"] == 5
        assert stats["frames_failed"] == 0
        assert stats["frames_per_second"] > 0
        # Five frames of 20 ms: the other thread ran while the stream waited.
        assert len(ticks) > 20
