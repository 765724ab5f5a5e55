#!/usr/bin/env python3
"""kvalpaca over loopback with a full IMX455 frame (about 122 MB):

- ImageBytes transfer in MB/s, beside a plain TCP socket pair moving the same
  bytes in the same run (goal: at least half the plain pair's rate);
- the JSON ImageArray of the same frame in MB/s of pixels (goal: at least
  50 MB/s) and the server's peak memory (VmHWM);
- CCDTemperature read latency with three clients polling while the server
  downloads a frame from the camera (goal: median under 2 ms, p99 under 20 ms),
  beside the same clients' latency with the link idle, measured just before.

Every client and the plain pair's sender is a process of its own, as real
clients are: threads of this one would take turns on its interpreter lock.

Run it in a network namespace of its own, from the build folder's parent:
  scripts/own-network.sh python3 bench/alpaca_bench.py build
"""
import http.client
import json
import multiprocessing
import os
import signal
import socket
import statistics
import subprocess
import sys
import time

import requests

HOST, PORT = "127.0.0.1", 11111


def start(argv, ready, timeout=60):
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    seen = b""
    deadline = time.monotonic() + timeout
    while ready.encode() not in seen:
        if time.monotonic() > deadline or p.poll() is not None:
            raise RuntimeError("%s did not start: %s" % (argv[0], seen.decode(errors="replace")))
        seen += os.read(p.stdout.fileno(), 65536)
    return p


def stop(p):
    os.killpg(p.pid, signal.SIGTERM)
    p.wait(timeout=30)


class Client:
    def __init__(self):
        self.session = requests.Session()
        self.n = 0

    def call(self, method, member, **fields):
        self.n += 1
        fields.update(ClientID=1, ClientTransactionID=self.n)
        url = "http://%s:%d/api/v1/camera/0/%s" % (HOST, PORT, member)
        r = self.session.get(url, params=fields) if method == "GET" else self.session.put(url, data=fields)
        answer = r.json()
        if answer["ErrorNumber"]:
            raise RuntimeError(answer["ErrorMessage"])
        return answer.get("Value")


def read_response(request):
    """Sends a request on a fresh connection and reads the whole answer with recv_into; returns (body bytes, seconds)."""
    buffer = bytearray(4 << 20)
    view = memoryview(buffer)
    with socket.create_connection((HOST, PORT)) as s:
        began = time.perf_counter()
        s.sendall(request)
        head = b""
        while b"\r\n\r\n" not in head:
            head += s.recv(65536)
        header, body_start = head.split(b"\r\n\r\n", 1)
        total = len(body_start)
        length = None
        for line in header.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        tail = body_start[-5:]
        while True:
            if length is not None and total >= length:
                break
            n = s.recv_into(view)
            if n == 0:
                break
            total += n
            tail = (tail + bytes(view[max(0, n - 5):n]))[-5:]
            if length is None and tail == b"0\r\n\r\n":
                break
        return total, time.perf_counter() - began


def send_bytes(listener, size, ready):
    """The plain pair's sender: accepts one connection and writes `size` bytes from memory it has written
    (as the server's image is), not from untouched pages."""
    payload = b"\x55" * size
    ready.set()
    connection, _ = listener.accept()
    with connection:
        connection.sendall(payload)


def plain_pair(size):
    """The same number of bytes through a plain TCP connection on loopback, sent by another process."""
    listener = socket.socket()
    listener.bind((HOST, 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    ready = multiprocessing.Event()
    sender = multiprocessing.Process(target=send_bytes, args=(listener, size, ready))
    sender.start()
    ready.wait()
    buffer = bytearray(4 << 20)
    view = memoryview(buffer)
    with socket.create_connection((HOST, port)) as s:
        began = time.perf_counter()
        total = 0
        while total < size:
            n = s.recv_into(view)
            if n == 0:
                break
            total += n
        seconds = time.perf_counter() - began
    sender.join()
    listener.close()
    return total, seconds


def poll_temperature(stop, pause, results):
    """One client reading CCDTemperature on a kept-alive connection until told to stop; hands back (start,
    seconds) per read. http.client rather than requests, whose own work (about a millisecond a call here)
    would hide the server's."""
    connection = http.client.HTTPConnection(HOST, PORT)
    samples = []
    n = 0
    while not stop.is_set():
        n += 1
        t0 = time.monotonic()
        connection.request("GET", "/api/v1/camera/0/ccdtemperature?ClientID=2&ClientTransactionID=%d" % n)
        answer = json.loads(connection.getresponse().read())
        samples.append((t0, time.monotonic() - t0))
        if answer["ErrorNumber"]:
            raise RuntimeError(answer["ErrorMessage"])
        time.sleep(pause)
    connection.close()
    results.put(samples)


def latency(samples, since, until):
    """Reads begun in [since, until]: (count, median ms, p99 ms, longest ms)."""
    during = sorted(d for t0, d in samples if since <= t0 <= until)
    if not during:
        return 0, 0.0, 0.0, 0.0
    p99 = during[min(len(during) - 1, int(len(during) * 0.99))]
    return len(during), statistics.median(during) * 1e3, p99 * 1e3, during[-1] * 1e3


def peak_memory(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    os.environ.setdefault("HOME", "/tmp")
    camera = start([os.path.join(build, "sim/kvsim"), "--model", "BrisaBC455", "--address", "127.0.0.2", "--quiet",
                    "--no-stdin"], "answering on")
    server = start([os.path.join(build, "alpaca/kvalpaca"), "--address", "127.0.0.2", "--port", str(PORT),
                    "--state", "", "--poll", "1000"], "kvalpaca: serving")
    try:
        c = Client()
        c.call("PUT", "connected", Connected="True")
        width, height = c.call("GET", "cameraxsize"), c.call("GET", "cameraysize")
        began = time.perf_counter()
        c.call("PUT", "startexposure", Duration=0.01, Light="True")
        while not c.call("GET", "imageready"):
            time.sleep(0.01)
        print("frame %d x %d (%.1f MB) exposed and downloaded by the server in %.2f s" %
              (width, height, width * height * 2 / 1e6, time.perf_counter() - began))

        # ImageBytes beside a plain TCP pair, best of three each.
        request = (b"GET /api/v1/camera/0/imagearray?ClientID=1&ClientTransactionID=1 HTTP/1.1\r\nHost: x\r\n"
                   b"Accept: application/imagebytes\r\nConnection: close\r\n\r\n")
        image_bytes = max((n / s / 1e6 for n, s in (read_response(request) for _ in range(3))))
        plain = max((n / s / 1e6 for n, s in (plain_pair(width * height * 2 + 44) for _ in range(3))))
        print("ImageBytes: %.0f MB/s; plain TCP pair: %.0f MB/s; ratio %.2f (goal at least 0.5)" %
              (image_bytes, plain, image_bytes / plain))

        # JSON ImageArray; the server's peak memory before it and after it shows what the text costs.
        request = request.replace(b"application/imagebytes", b"application/json")
        peak_before = peak_memory(server.pid)
        n, seconds = read_response(request)
        print("ImageArray JSON: %.0f MB of text in %.2f s: %.0f MB/s of pixels (goal at least 50), %.0f MB/s of text;"
              " server peak RSS %.0f MB before it, %.0f MB after" %
              (n / 1e6, seconds, width * height * 2 / seconds / 1e6, n / seconds / 1e6, peak_before,
               peak_memory(server.pid)))

        # Three clients, each a process, read CCDTemperature (pausing POLL_PAUSE
        # seconds after each read, 0.002 unless set: a few hundred reads in the
        # download), first with the link idle, then while the server downloads
        # the next frame.
        pause = float(os.environ.get("POLL_PAUSE", "0.002"))
        context = multiprocessing.get_context("fork")
        stop_event = context.Event()
        results = context.Queue()
        pollers = [context.Process(target=poll_temperature, args=(stop_event, pause, results)) for _ in range(3)]
        for p in pollers:
            p.start()
        time.sleep(0.2)
        idle = (time.monotonic(), time.monotonic() + 0.5)
        time.sleep(0.5)
        c.call("PUT", "startexposure", Duration=0.01, Light="True")
        download = []
        while True:
            state = c.call("GET", "camerastate")
            if state == 4:
                download.append(time.monotonic())
            elif state in (0, 5) and c.call("GET", "imageready"):
                break
            time.sleep(0.005)
        stop_event.set()
        samples = []
        for _ in pollers:
            samples += results.get(timeout=30)
        for p in pollers:
            p.join()
        idle_figures = "link idle: %d reads, median %.2f ms, p99 %.2f ms, longest %.2f ms" % latency(samples, *idle)
        if download:
            print("CCDTemperature, three clients, during the %.2f s download: %d reads, median %.2f ms, p99 %.2f ms,"
                  " longest %.2f ms (goal median under 2 ms, p99 under 20 ms); %s" %
                  ((download[-1] - download[0],) + latency(samples, download[0], download[-1]) + (idle_figures,)))
        else:
            print("CCDTemperature: the download was too short to see; %s" % idle_figures)
    finally:
        stop(server)
        stop(camera)


if __name__ == "__main__":
    main()
