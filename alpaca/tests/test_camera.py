"""The camera and filter-wheel members against the virtual camera, exposures and their images."""
import socket
import struct
import threading
import time

import numpy as np
import pytest

import pattern
from conftest import raw_exchange


def test_camera_members(brisa):
    a = brisa
    facts = {m: a.get("camera/0", m) for m in (
        "cameraxsize", "cameraysize", "pixelsizex", "pixelsizey", "maxbinx", "maxbiny", "canasymmetricbin",
        "canabortexposure", "canstopexposure", "canfastreadout", "cangetcoolerpower", "cansetccdtemperature",
        "canpulseguide", "hasshutter", "sensorname", "sensortype", "maxadu", "electronsperadu", "fullwellcapacity",
        "exposuremin", "exposuremax", "exposureresolution", "readoutmodes", "readoutmode", "binx", "biny", "startx",
        "starty", "numx", "numy", "camerastate", "imageready", "percentcompleted", "ccdtemperature", "cooleron",
        "coolerpower", "heatsinktemperature", "setccdtemperature", "ispulseguiding", "name", "description",
        "driverinfo", "driverversion", "supportedactions")}
    assert facts["cameraxsize"] > 0 and facts["cameraysize"] > 0
    assert (facts["numx"], facts["numy"]) == (facts["cameraxsize"], facts["cameraysize"])
    assert (facts["binx"], facts["biny"], facts["startx"], facts["starty"]) == (1, 1, 0, 0)
    assert facts["pixelsizex"] > 0 and facts["maxbinx"] >= 2
    assert facts["canabortexposure"] and not facts["canstopexposure"] and not facts["canfastreadout"]
    assert facts["cansetccdtemperature"] and facts["cangetcoolerpower"] and facts["canpulseguide"]
    assert facts["sensorname"] == "ICX694" and facts["sensortype"] == 0
    assert facts["maxadu"] == 65535
    assert facts["fullwellcapacity"] == pytest.approx(65535 * facts["electronsperadu"])
    assert 0 <= facts["exposuremin"] < facts["exposuremax"]
    assert facts["readoutmodes"] and facts["readoutmode"] == 0
    assert facts["camerastate"] == 0 and facts["imageready"] is False
    assert facts["supportedactions"] == ["ImageLayer"]
    # A monochrome sensor has no Bayer offsets.
    assert brisa.error("GET", "camera/0", "bayeroffsetx")[0] == 0x400
    # The gain is named, or a range, or not adjustable at all: never two of these.
    answers = {m: brisa.error("GET", "camera/0", m)[0] for m in ("gains", "gainmin", "gainmax", "gain")}
    assert answers["gains"] == 0x400 or answers["gainmin"] == 0x400
    state = {item["Name"]: item["Value"] for item in a.get("camera/0", "devicestate")}
    assert {"CameraState", "CCDTemperature", "CoolerPower", "ImageReady", "IsPulseGuiding"} <= set(state)


def test_cooler(brisa):
    a = brisa
    a.put("camera/0", "setccdtemperature", SetCCDTemperature=-5)
    assert a.get("camera/0", "setccdtemperature") == -5
    a.put("camera/0", "cooleron", CoolerOn="True")
    assert a.get("camera/0", "cooleron") is True
    a.wait("camera/0", "ccdtemperature", lambda t: t < 19.0)
    assert a.wait("camera/0", "coolerpower", lambda p: p > 0) <= 100
    a.put("camera/0", "cooleron", CoolerOn="False")
    assert a.get("camera/0", "cooleron") is False


def test_pulse_guiding(brisa):
    brisa.put("camera/0", "pulseguide", Direction=0, Duration=300)
    assert brisa.get("camera/0", "ispulseguiding") is True
    brisa.wait("camera/0", "ispulseguiding", lambda busy: busy is False, timeout=5)


def image_bytes(alpaca, **params):
    r = alpaca.get_raw("camera/0", "imagearray", headers={"Accept": "application/imagebytes"}, **params)
    assert r.status_code == 200 and r.headers["Content-Type"] == "application/imagebytes"
    header = struct.unpack("<11i", r.content[:44])
    version, error, client, server, start, element, transmission, rank, d1, d2, d3 = header
    assert (version, error, start, element, transmission, rank, d3) == (1, 0, 44, 2, 8, 2, 0)
    assert client == alpaca.transaction and server > 0
    pixels = np.frombuffer(r.content[44:], dtype="<u2")
    assert pixels.size == d1 * d2
    return pixels.reshape(d1, d2)  # [x][y]


def image_json(alpaca):
    r = alpaca.get_raw("camera/0", "imagearray")
    assert r.status_code == 200, r.text
    answer = r.json()
    assert (answer["Type"], answer["Rank"], answer["ErrorNumber"]) == (2, 2, 0)
    assert answer["ClientTransactionID"] == alpaca.transaction
    return np.array(answer["Value"], dtype=np.uint16)


def expose(alpaca, duration=0.05, light=True):
    alpaca.put("camera/0", "startexposure", Duration=duration, Light=str(light))
    alpaca.wait("camera/0", "imageready", lambda ready: ready is True)


@pytest.mark.parametrize("light", [True, False])
def test_exposure_downloaded_as_json_and_as_image_bytes(brisa, light):
    a = brisa
    # A window at binned (10, 20), 40 x 30 pixels, binned 2 x 2.
    for member, field, value in (("binx", "BinX", 2), ("biny", "BinY", 2), ("startx", "StartX", 10),
                                 ("starty", "StartY", 20), ("numx", "NumX", 40), ("numy", "NumY", 30)):
        a.put("camera/0", member, **{field: value})
    started = time.time()
    expose(a, light=light)
    expected = pattern.frame(10, 20, 40, 30, exposure=1, bin=2).T
    as_bytes = image_bytes(a)
    as_json = image_json(a)
    assert as_bytes.shape == (40, 30)
    np.testing.assert_array_equal(as_bytes, expected)
    np.testing.assert_array_equal(as_json, expected)
    assert a.get("camera/0", "lastexposureduration") == pytest.approx(0.05)
    start = a.get("camera/0", "lastexposurestarttime")
    assert abs(time.mktime(time.strptime(start[:19], "%Y-%m-%dT%H:%M:%S")) - time.timezone - started) < 5
    assert a.get("camera/0", "camerastate") == 0 and a.get("camera/0", "percentcompleted") == 100
    # The next exposure hides the last image until its own arrives.
    a.put("camera/0", "startexposure", Duration=0.5, Light="True")
    assert a.get("camera/0", "imageready") is False
    assert a.error("GET", "camera/0", "imagearray")[0] == 0x40B
    a.wait("camera/0", "imageready", lambda ready: ready)
    np.testing.assert_array_equal(image_bytes(a), pattern.frame(10, 20, 40, 30, exposure=2, bin=2).T)


def test_an_image_larger_than_a_piece_arrives_whole(brisa):
    """Image bytes go out in pieces of 4 MiB: a 2000 x 1100 frame (4.4 MB) crosses a piece's end."""
    a = brisa
    for member, field, value in (("numx", "NumX", 2000), ("numy", "NumY", 1100)):
        a.put("camera/0", member, **{field: value})
    expose(a)
    np.testing.assert_array_equal(image_bytes(a), pattern.frame(0, 0, 2000, 1100, exposure=1).T)


def test_abort(brisa):
    brisa.put("camera/0", "startexposure", Duration=5, Light="True")
    brisa.wait("camera/0", "camerastate", lambda state: state == 2)
    assert 0 <= brisa.get("camera/0", "percentcompleted") < 100
    brisa.put("camera/0", "abortexposure")
    assert brisa.get("camera/0", "camerastate") == 0 and brisa.get("camera/0", "imageready") is False
    # Aborting while idle is no fault.
    brisa.put("camera/0", "abortexposure")


def test_clients_at_once_during_an_exposure(brisa):
    """Two readers and a guider while a third client exposes and downloads."""
    a = brisa
    for member, field, value in (("numx", "NumX", 300), ("numy", "NumY", 200)):
        a.put("camera/0", member, **{field: value})
    stop = threading.Event()
    failures = []
    reads = [0, 0]

    def reader(i):
        from conftest import Alpaca
        client = Alpaca(a.base, client_id=100 + i)
        try:
            while not stop.is_set():
                client.get("camera/0", "ccdtemperature")
                client.get("camera/0", "camerastate")
                reads[i] += 1
        except Exception as e:  # noqa: BLE001 - reported below
            failures.append(e)

    threads = [threading.Thread(target=reader, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    try:
        from conftest import Alpaca
        guider = Alpaca(a.base, client_id=200)
        for n in (1, 2):
            a.put("camera/0", "startexposure", Duration=0.3, Light="True")
            guider.put("camera/0", "pulseguide", Direction=2, Duration=50)
            a.wait("camera/0", "imageready", lambda ready: ready)
            np.testing.assert_array_equal(image_bytes(a), pattern.frame(0, 0, 300, 200, exposure=n).T)
        # A second client reads the same image at the same time.
        second = Alpaca(a.base, client_id=300)
        np.testing.assert_array_equal(image_json(second), image_bytes(a))
        # Only one exposure at a time.
        a.put("camera/0", "startexposure", Duration=1, Light="True")
        assert second.error("PUT", "camera/0", "startexposure", Duration=1, Light="True")[0] == 0x40B
        a.put("camera/0", "abortexposure")
    finally:
        stop.set()
        for t in threads:
            t.join()
    assert not failures, failures
    assert min(reads) > 3


def test_a_client_closing_mid_image_harms_no_one(brisa):
    a = brisa
    expose(a)
    request = (b"GET /api/v1/camera/0/imagearray?ClientID=1&ClientTransactionID=1 HTTP/1.1\r\n"
               b"Host: x\r\nAccept: application/imagebytes\r\n\r\n")
    for _ in range(5):
        with socket.create_connection(("127.0.0.1", 11111), timeout=5) as s:
            s.sendall(request)
            s.recv(1000)  # the head and some pixels, then gone
    with socket.create_connection(("127.0.0.1", 11111), timeout=5) as s:
        s.sendall(request.replace(b"imagebytes", b"json"))
        s.shutdown(socket.SHUT_WR)
    sizes = (a.get("camera/0", "cameraxsize"), a.get("camera/0", "cameraysize"))
    assert image_bytes(a).shape == sizes
    assert a.get("camera/0", "connected") is True


def test_filter_wheel(brisa, tmp_path):
    a = brisa
    names = a.get("filterwheel/0", "names")
    offsets = a.get("filterwheel/0", "focusoffsets")
    assert len(names) == len(offsets) >= 2
    position = a.get("filterwheel/0", "position")
    target = (position + 2) % len(names)
    a.put("filterwheel/0", "position", Position=target)
    assert a.get("filterwheel/0", "position") in (-1, target)
    a.wait("filterwheel/0", "position", lambda p: p == target)
    assert a.error("PUT", "filterwheel/0", "position", Position=len(names))[0] == 0x401
    assert a.error("PUT", "filterwheel/0", "position", Position=-1)[0] == 0x401
    # Names edited on the setup page are kept.
    edited = ["L", "R", "G", "B", "Ha", "OIII", "SII", "Dark", "X", "Y"][:len(names)]
    import json
    r = a.session.put(a.base + "/setup/filterwheel/0/names", data={"Names": json.dumps(edited)})
    assert r.status_code == 200, r.text
    assert a.get("filterwheel/0", "names") == edited
    kept = json.loads((tmp_path / "state.json").read_text())
    assert list(kept["filterNames"].values()) == [edited]
    assert a.session.put(a.base + "/setup/filterwheel/0/names", data={"Names": "[1"}).status_code == 400


def test_filter_names_survive_a_restart(kvsim, server, tmp_path):
    import json
    kvsim()
    first, a = server()
    names = a.get_raw("filterwheel/0", "names")
    a.put("filterwheel/0", "connected", Connected="True")
    count = len(a.get("filterwheel/0", "names"))
    edited = ["F%d" % i for i in range(count)]
    assert a.session.put(a.base + "/setup/filterwheel/0/names", data={"Names": json.dumps(edited)}).ok
    assert first.stop() == 0
    _, a = server()
    a.put("filterwheel/0", "connected", Connected="True")
    assert a.get("filterwheel/0", "names") == edited
    assert names.status_code == 200


def test_configuration_file_names_filters(kvsim, server, tmp_path):
    kvsim()
    config = tmp_path / "kvalpaca.yml"
    config.write_text("cameras:\n  - address: 127.0.0.2\nlocation: Roof\n"
                      "filterNames:\n  BR694M-24011542: [Lum, Red]\nfocusOffsets:\n  BR694M-24011542: [0, 15]\n")
    _, a = server(extra=["--config", str(config)], state=str(tmp_path / "other.json"))
    a.put("filterwheel/0", "connected", Connected="True")
    names = a.get("filterwheel/0", "names")
    serial = a.session.get(a.base + "/management/v1/configureddevices").json()["Value"][0]["DeviceName"].split()[-1]
    if serial == "BR694M-24011542":
        assert names[:2] == ["Lum", "Red"] and a.get("filterwheel/0", "focusoffsets")[:2] == [0, 15]
    assert a.session.get(a.base + "/management/v1/description").json()["Value"]["Location"] == "Roof"
