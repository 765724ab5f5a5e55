"""The setup page in a real browser: headless Chromium driven by Selenium against kvsim."""
import json
import os
import shutil
import tempfile

import pytest

selenium = pytest.importorskip("selenium", reason="no browser test: python3-selenium is not installed")
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402


def find(names):
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


@pytest.fixture
def browser():
    chromium = find(["chromium", "chromium-browser", "google-chrome"])
    driver_path = find(["chromedriver"])
    if not chromium or not driver_path:
        pytest.skip("no browser test: chromium and chromium-driver are not installed")
    profile = tempfile.mkdtemp(prefix="kvalpaca-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1280,1600", "--user-data-dir=" + profile):
        options.add_argument(flag)
    try:
        driver = webdriver.Chrome(service=Service(driver_path), options=options)
    except Exception as e:  # noqa: BLE001 - a machine where no browser can run
        shutil.rmtree(profile, ignore_errors=True)
        pytest.skip("no browser test: Chromium does not start here (%s)" % str(e).splitlines()[0])
    driver.set_page_load_timeout(30)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


def text(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def wait_text(driver, element_id, predicate, timeout=20):
    WebDriverWait(driver, timeout).until(lambda d: predicate(text(d, element_id)))
    return text(driver, element_id)


def test_setup_page_shows_and_drives_the_camera(kvsim, server, browser, tmp_path):
    kvsim()
    _, alpaca = server()
    browser.get(alpaca.base + "/setup")
    serial = alpaca.session.get(alpaca.base + "/setup/state").json()["cameras"][0]["serial"]
    assert wait_text(browser, "camera-0-name", lambda t: serial in t)
    assert text(browser, "camera-0-sensor").startswith("ICX694")
    assert text(browser, "camera-0-connected") == "no"

    # Connect and cool from the page; the API sees what the page did.
    browser.find_element(By.ID, "camera-0-connect").click()
    wait_text(browser, "camera-0-connected", lambda t: t == "yes")
    assert alpaca.get("camera/0", "connected") is True
    field = browser.find_element(By.ID, "camera-0-setpoint-input")
    field.clear()
    field.send_keys("-7.5")
    browser.find_element(By.ID, "camera-0-cooler-on").click()
    wait_text(browser, "camera-0-cooler", lambda t: t.startswith("on"))
    assert alpaca.get("camera/0", "setccdtemperature") == -7.5
    wait_text(browser, "camera-0-setpoint", lambda t: t.startswith("-7.5"))

    # The temperature plot draws lines in its two colours.
    coloured = browser.execute_script("""
        const c = document.getElementById('camera-0-plot');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let blue = 0, orange = 0;
        for (let i = 0; i < d.length; i += 4) {
          if (d[i] === 0x5d && d[i + 1] === 0xad && d[i + 2] === 0xe2) blue++;
          if (d[i] === 0xf5 && d[i + 1] === 0xb0 && d[i + 2] === 0x41) orange++;
        }
        return [blue, orange];""")
    assert coloured[0] > 0 or coloured[1] > 0, coloured

    # An exposure taken by another client appears as the preview.
    alpaca.put("camera/0", "numx", NumX=320)
    alpaca.put("camera/0", "numy", NumY=240)
    alpaca.put("camera/0", "startexposure", Duration=0.05, Light="True")
    alpaca.wait("camera/0", "imageready", lambda ready: ready)
    wait_text(browser, "camera-0-image", lambda t: "320 x 240" in t)
    WebDriverWait(browser, 20).until(lambda d: d.execute_script(
        "const i = document.getElementById('camera-0-preview'); return !i.hidden && i.complete && i.naturalWidth;"))
    assert browser.execute_script("return document.getElementById('camera-0-preview').naturalWidth") == 320

    # Filter names edited on the page reach the API.
    count = len(alpaca.session.get(alpaca.base + "/setup/state").json()["wheels"][0]["names"])
    for i in range(count):
        box = browser.find_element(By.ID, "wheel-0-name-%d" % i)
        box.clear()
        box.send_keys("Filter-%c" % (ord("A") + i))
    browser.find_element(By.ID, "wheel-0-save").click()
    wait_text(browser, "wheel-0-message", lambda t: t == "Saved.")
    alpaca.put("filterwheel/0", "connected", Connected="True")
    assert alpaca.get("filterwheel/0", "names") == ["Filter-%c" % (ord("A") + i) for i in range(count)]

    # Disconnect from the page.
    browser.find_element(By.ID, "camera-0-disconnect").click()
    wait_text(browser, "camera-0-connected", lambda t: t == "no")
    assert alpaca.get("camera/0", "connected") is False

    # The device's own setup page is the same page with that device marked.
    browser.get(alpaca.base + "/setup/v1/camera/0/setup")
    WebDriverWait(browser, 20).until(lambda d: d.find_elements(By.CSS_SELECTOR, "section#camera-0.focus"))
    browser.save_screenshot(str(tmp_path / "setup.png"))
    if os.environ.get("KVALPACA_SCREENSHOT"):
        shutil.copy(str(tmp_path / "setup.png"), os.environ["KVALPACA_SCREENSHOT"])
