"""The protocol's rules: transaction ids, parameter names, malformed requests, error numbers."""
import signal
import socket
import struct
import subprocess

import pytest

from conftest import raw_exchange

NOT_IMPLEMENTED, INVALID_VALUE, VALUE_NOT_SET, NOT_CONNECTED, INVALID_OPERATION = 0x400, 0x401, 0x402, 0x407, 0x40B


def test_management_api_describes_the_server_and_its_devices(kvsim, server):
    kvsim()
    _, alpaca = server()
    s = alpaca.session
    versions = s.get(alpaca.base + "/management/apiversions", params={"ClientTransactionID": 5}).json()
    assert versions["Value"] == [1] and versions["ClientTransactionID"] == 5
    description = s.get(alpaca.base + "/management/v1/description").json()["Value"]
    assert description["ServerName"] == "kvalpaca" and description["ManufacturerVersion"]
    devices = s.get(alpaca.base + "/management/v1/configureddevices").json()["Value"]
    assert [(d["DeviceType"], d["DeviceNumber"]) for d in devices] == [("Camera", 0), ("FilterWheel", 0)]
    assert devices[0]["DeviceName"] == "Brisa BR694M-24011542" or devices[0]["DeviceName"].startswith("Brisa ")
    ids = [d["UniqueID"] for d in devices]
    assert len(set(ids)) == 2 and all(len(i) == 36 for i in ids)


def test_unique_ids_stay_with_the_camera_across_restarts(kvsim, server):
    kvsim()
    first, alpaca = server()
    before = alpaca.session.get(alpaca.base + "/management/v1/configureddevices").json()["Value"]
    assert first.stop() == 0
    _, alpaca = server()
    after = alpaca.session.get(alpaca.base + "/management/v1/configureddevices").json()["Value"]
    assert [d["UniqueID"] for d in before] == [d["UniqueID"] for d in after]


def test_transaction_ids(brisa):
    r = brisa.session.get(brisa.url("camera/0", "name"), params={"ClientID": 1, "ClientTransactionID": 4242})
    first = r.json()
    assert first["ClientTransactionID"] == 4242 and first["ErrorNumber"] == 0 and first["ErrorMessage"] == ""
    # GET parameter names in any case; the server's id always grows.
    r = brisa.session.get(brisa.url("camera/0", "name"), params={"clientid": 1, "clienttransactionid": 99})
    second = r.json()
    assert second["ClientTransactionID"] == 99
    assert second["ServerTransactionID"] > first["ServerTransactionID"]
    # A PUT's names are exact: a misnamed id is ignored (and answered as 0).
    r = brisa.session.put(brisa.url("camera/0", "connected"), data={"Connected": "True", "clienttransactionid": "7"})
    assert r.status_code == 200 and r.json()["ClientTransactionID"] == 0
    assert "Value" not in r.json()


@pytest.mark.parametrize("method,member,fields", [
    ("PUT", "connected", {"Connected": ""}),
    ("PUT", "connected", {"Connected": "123456"}),
    ("PUT", "connected", {"Connected": "asdqwe"}),
    ("PUT", "connected", {"connected": "True"}),            # misnamed: missing
    ("PUT", "binx", {"BinX": "1.5"}),
    ("PUT", "binx", {"BinX": " 2"}),
    ("PUT", "binx", {"BinX": "99999999999"}),
    ("PUT", "startexposure", {"Duration": "1"}),             # Light missing
    ("PUT", "startexposure", {"Duration": "nan", "Light": "True"}),
    ("PUT", "setccdtemperature", {"SetCCDTemperature": "cold"}),
    ("PUT", "pulseguide", {"Direction": "north", "Duration": "10"}),
    ("PUT", "name", {"ClientID": "-12345"}),
    ("GET", "name", {"ClientTransactionID": "qweqwe"}),
    ("GET", "name", {"ClientTransactionID": "     "}),
    ("GET", "name", {"ClientTransactionID": ""}),
    ("GET", "name", {"ClientID": "4294967296"}),
])
def test_malformed_requests_are_400(shared_brisa, method, member, fields):
    brisa = shared_brisa
    url = brisa.url("camera/0", member)
    r = brisa.session.get(url, params=fields) if method == "GET" else brisa.session.put(url, data=fields)
    assert r.status_code == 400, r.text
    assert r.text.strip()


@pytest.mark.parametrize("path", [
    "/api/v1/CAMERA/0/name", "/api/v1/baddevicetype/0/name", "/api/v1/camera/-1/name",
    "/api/v1/camera/99999/name", "/api/v1/camera/A/name", "/api/v1/camera/0/descrip",
    "/api/v1/camera/01/name", "/api/v1/camera/0/name/more", "/api/v2/camera/0/name", "/nothing",
    "/api/v1/filterwheel/1/names",
])
def test_unknown_devices_and_members_are_404(shared_brisa, path):
    brisa = shared_brisa
    assert brisa.session.get(brisa.base + path).status_code == 404


def test_wrong_methods_are_refused(shared_brisa):
    brisa = shared_brisa
    assert brisa.session.get(brisa.url("camera/0", "startexposure")).status_code == 404
    assert brisa.session.put(brisa.url("camera/0", "ccdtemperature")).status_code == 404
    assert brisa.session.post(brisa.url("camera/0", "connected"), data={"Connected": "True"}).status_code == 405
    assert brisa.session.delete(brisa.url("camera/0", "connected")).status_code == 405


def test_image_bytes_failure_is_a_header_and_its_text(shared_brisa):
    """No image yet: an image-bytes client gets the error number in a header that describes no array, the text
    after it."""
    a = shared_brisa
    r = a.get_raw("camera/0", "imagearray", headers={"Accept": "application/imagebytes"})
    assert r.status_code == 200 and r.headers["Content-Type"] == "application/imagebytes"
    header = struct.unpack("<11i", r.content[:44])
    assert header[:2] == (1, INVALID_OPERATION) and header[2] == a.transaction and header[3] > 0
    assert header[4:] == (44, 0, 0, 0, 0, 0, 0)
    assert r.content[44:].decode() == "There is no image: ImageReady is false"


def test_error_numbers(kvsim, server):
    kvsim()
    _, alpaca = server()
    # Not connected: operational members refuse, the descriptive ones answer.
    assert alpaca.error("GET", "camera/0", "ccdtemperature")[0] == NOT_CONNECTED
    assert alpaca.error("PUT", "camera/0", "startexposure", Duration=0.1, Light="True")[0] == NOT_CONNECTED
    assert alpaca.error("GET", "filterwheel/0", "position")[0] == NOT_CONNECTED
    assert alpaca.get("camera/0", "interfaceversion") == 4 and alpaca.get("filterwheel/0", "interfaceversion") == 3
    alpaca.put("camera/0", "connect")
    assert alpaca.get("camera/0", "connected") is True and alpaca.get("camera/0", "connecting") is False
    cases = [
        (("GET", "lastexposureduration"), VALUE_NOT_SET),
        (("GET", "lastexposurestarttime"), VALUE_NOT_SET),
        (("GET", "imagearray"), INVALID_OPERATION),
        (("GET", "offset"), NOT_IMPLEMENTED),
        (("GET", "fastreadout"), NOT_IMPLEMENTED),
        (("PUT", "stopexposure"), NOT_IMPLEMENTED),
        (("PUT", "binx", {"BinX": 0}), INVALID_VALUE),
        (("PUT", "binx", {"BinX": 99}), INVALID_VALUE),
        (("PUT", "numx", {"NumX": 0}), INVALID_VALUE),
        (("PUT", "readoutmode", {"ReadoutMode": 99}), INVALID_VALUE),
        (("PUT", "setccdtemperature", {"SetCCDTemperature": -280}), INVALID_VALUE),
        (("PUT", "setccdtemperature", {"SetCCDTemperature": 100}), INVALID_VALUE),
        (("PUT", "startexposure", {"Duration": -1, "Light": "True"}), INVALID_VALUE),
        (("PUT", "startexposure", {"Duration": 100000, "Light": "True"}), INVALID_VALUE),
        (("PUT", "pulseguide", {"Direction": 7, "Duration": 10}), INVALID_VALUE),
        (("PUT", "action", {"Action": "Nonsense", "Parameters": ""}), 0x40C),
    ]
    for (method, member, *fields), expected in cases:
        number, message = alpaca.error(method, "camera/0", member, **(fields[0] if fields else {}))
        assert number == expected, (member, number, message)
        assert message
    # A subframe past the sensor is refused when the exposure starts.
    xsize = alpaca.get("camera/0", "cameraxsize")
    alpaca.put("camera/0", "startx", StartX=xsize)
    assert alpaca.error("PUT", "camera/0", "startexposure", Duration=0.1, Light="True")[0] == INVALID_VALUE


def test_library_failures_are_driver_errors_with_the_library_text(tmp_path, kvsim, server):
    camera = kvsim(stdin=True)
    _, alpaca = server()
    alpaca.put("camera/0", "connected", Connected="True")
    camera.send("status DeviceError 3")
    number, message = alpaca.error("PUT", "camera/0", "cooleron", CoolerOn="True")
    assert 0x500 <= number <= 0xFFF
    # The library's own words, with the camera's status.
    assert message.startswith("Setting the cooler failed: ") and "(128)" in message


def test_garbage_leaves_the_server_answering(brisa):
    garbage = [
        b"\x00\xff\x10garbage\r\n\r\n",
        b"GET /api/v1/camera/0/name HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
        b"PUT /api/v1/camera/0/connected HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        b"Content-Length: 9999999\r\n\r\nConnected=True",
        b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\n\r\n",
        b"GET /api/v1/camera/0/name?ClientID=%zz%%%&&=&ClientTransactionID=%31 HTTP/1.1\r\nHost: x\r\n\r\n",
        b"BREW /pot HTTP/1.1\r\n\r\n",
        b"GET /api/v1/camera/0/name HTTP/1.1\r\n" + b"X: y\r\n" * 5000 + b"\r\n",
    ]
    for data in garbage:
        raw_exchange(data, timeout=2.0)
    # Connections opened and dropped without a byte.
    for _ in range(20):
        socket.create_connection(("127.0.0.1", 11111)).close()
    assert brisa.get("camera/0", "connected") is True


def test_kept_alive_connections(kvsim, server):
    """Requests sent together on one connection are all answered; an idle kept-alive connection does not hold
    the server when it is told to stop."""
    kvsim()
    process, _ = server()
    request = b"GET /api/v1/camera/0/name?ClientTransactionID=%d HTTP/1.1\r\nHost: x\r\n\r\n"
    with socket.create_connection(("127.0.0.1", 11111), timeout=5) as s:
        s.sendall(request % 1 + request % 2)
        answers = b""
        while answers.count(b'"ErrorMessage":""}') < 2:
            chunk = s.recv(65536)
            assert chunk, answers
            answers += chunk
        assert answers.count(b"HTTP/1.1 200") == 2
        assert b'"ClientTransactionID":1,' in answers and b'"ClientTransactionID":2,' in answers
        # The connection stays open and idle; the server ends well before it would time out (5 s).
        process.process.send_signal(signal.SIGTERM)
        try:
            assert process.process.wait(timeout=3) == 0
        except subprocess.TimeoutExpired:
            pytest.fail("kvalpaca waited for an idle kept-alive connection before it stopped")


def test_discovery_answers_with_the_port(shared_brisa):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.settimeout(5)
        for address in ("127.255.255.255", "127.0.0.1"):
            s.sendto(b"alpacadiscovery1", (address, 32228))
            data, _ = s.recvfrom(1500)
            assert data == b'{"AlpacaPort":11112}'
        # Anything else goes unanswered.
        s.settimeout(0.3)
        s.sendto(b"alpacadiscovery", ("127.0.0.1", 32228))
        with pytest.raises(socket.timeout):
            s.recvfrom(1500)
