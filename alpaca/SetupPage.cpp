#include "SetupPage.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>

namespace kvalpaca {

namespace {

using Json = nlohmann::ordered_json;

const char c_html[] = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>kvalpaca</title>
<link rel="stylesheet" href="/setup/kvalpaca.css">
</head>
<body>
<header>
  <h1>kvalpaca</h1>
  <span id="server">ASCOM Alpaca server</span>
  <button id="rescan" type="button">Find cameras</button>
  <span id="rescan-result"></span>
</header>
<main>
  <p id="empty" hidden>No camera is served. Start kvalpaca with --address, --serial, --usb or --discover, or press Find cameras.</p>
  <div id="cameras"></div>
  <div id="wheels"></div>
</main>
<script src="/setup/kvalpaca.js"></script>
</body>
</html>
)HTML";

const char c_css[] = R"CSS(body { font-family: sans-serif; margin: 0; background: #15181c; color: #e4e4e4; }
header { display: flex; gap: 1em; align-items: baseline; padding: 0.6em 1em; background: #23272e; }
header h1 { font-size: 1.3em; margin: 0; }
main { padding: 1em; display: flex; flex-direction: column; gap: 1em; }
section { background: #1e2228; border: 1px solid #333a44; border-radius: 6px; padding: 0.8em 1em; }
section.focus { border-color: #c0392b; }
h2 { font-size: 1.1em; margin: 0 0 0.5em 0; }
table.state td { padding: 0.1em 1em 0.1em 0; }
table.state td:first-child { color: #9aa4b1; }
.row { display: flex; flex-wrap: wrap; gap: 1.5em; align-items: flex-start; }
canvas { background: #101317; border: 1px solid #333a44; }
img.preview { max-width: 480px; max-height: 360px; border: 1px solid #333a44; background: #000; }
button { background: #34495e; color: #fff; border: 1px solid #4a637c; border-radius: 4px; padding: 0.3em 0.8em; cursor: pointer; }
button:hover { background: #40596f; }
input { background: #101317; color: #e4e4e4; border: 1px solid #4a637c; border-radius: 4px; padding: 0.2em 0.4em; }
.problem { color: #e67e22; }
.legend span { margin-right: 1em; }
)CSS";

const char c_js[] = R"JS('use strict';
// The page reads /setup/state every two seconds and changes the devices
// through the Alpaca API, as any client would.
let transaction = 0;
const built = { cameras: {}, wheels: {} };

function put(path, fields) {
  const body = new URLSearchParams(Object.assign({ ClientID: '1', ClientTransactionID: String(++transaction) }, fields));
  return fetch(path, { method: 'PUT', body: body }).then(r => r.ok ? r.json() : r.text().then(t => { throw new Error(t); }))
    .then(answer => { if (answer.ErrorNumber) throw new Error(answer.ErrorMessage); return answer; });
}

function say(element, text) { element.textContent = text; }

function number(value, digits) { return typeof value === 'number' ? value.toFixed(digits) : '-'; }

function focused() {
  const m = location.pathname.match(/^\/setup\/v1\/(camera|filterwheel)\/(\d+)\/setup$/);
  return m ? (m[1] === 'camera' ? 'camera-' : 'wheel-') + m[2] : '';
}

function buildCamera(c) {
  const id = 'camera-' + c.number;
  const s = document.createElement('section');
  s.id = id;
  if (focused() === id) s.className = 'focus';
  s.innerHTML = `
    <h2>Camera ${c.number}: <span id="${id}-name"></span></h2>
    <div class="row">
      <table class="state"><tbody>
        <tr><td>Serial</td><td id="${id}-serial"></td></tr>
        <tr><td>Address</td><td id="${id}-address"></td></tr>
        <tr><td>Sensor</td><td id="${id}-sensor"></td></tr>
        <tr><td>Connected</td><td id="${id}-connected"></td></tr>
        <tr><td>State</td><td id="${id}-state"></td></tr>
        <tr><td>Sensor temperature</td><td id="${id}-temperature"></td></tr>
        <tr><td>Cooler</td><td id="${id}-cooler"></td></tr>
        <tr><td>Set-point</td><td id="${id}-setpoint"></td></tr>
        <tr><td>Heat sink</td><td id="${id}-heatsink"></td></tr>
        <tr><td>Last image</td><td id="${id}-image"></td></tr>
      </tbody></table>
      <div>
        <p><button id="${id}-connect" type="button">Connect</button>
           <button id="${id}-disconnect" type="button">Disconnect</button></p>
        <p class="cooler-controls"><label>Set-point (&deg;C)
           <input id="${id}-setpoint-input" type="number" step="0.5" size="6"></label>
           <button id="${id}-cooler-on" type="button">Cool</button>
           <button id="${id}-cooler-off" type="button">Cooler off</button></p>
        <p id="${id}-message" class="problem"></p>
      </div>
    </div>
    <div class="row">
      <div><canvas id="${id}-plot" width="520" height="220"></canvas>
        <div class="legend"><span style="color:#5dade2">sensor &deg;C</span><span style="color:#f5b041">cooler power %</span>
        <span style="color:#888">last hour</span></div></div>
      <img id="${id}-preview" class="preview" alt="No image yet" hidden>
    </div>`;
  document.getElementById('cameras').appendChild(s);
  const message = document.getElementById(id + '-message');
  const act = promise => promise.then(() => { say(message, ''); refresh(); }).catch(e => say(message, e.message));
  const api = '/api/v1/camera/' + c.number + '/';
  document.getElementById(id + '-connect').onclick = () => act(put(api + 'connected', { Connected: 'True' }));
  document.getElementById(id + '-disconnect').onclick = () => act(put(api + 'connected', { Connected: 'False' }));
  document.getElementById(id + '-cooler-on').onclick = () => {
    const value = document.getElementById(id + '-setpoint-input').value;
    act(put(api + 'setccdtemperature', { SetCCDTemperature: value }).then(() => put(api + 'cooleron', { CoolerOn: 'True' })));
  };
  document.getElementById(id + '-cooler-off').onclick = () => act(put(api + 'cooleron', { CoolerOn: 'False' }));
  return { previewNumber: 0 };
}

function plot(canvas, history) {
  const g = canvas.getContext('2d');
  const w = canvas.width, h = canvas.height, left = 40, right = 40, top = 10, bottom = 20;
  g.clearRect(0, 0, w, h);
  g.strokeStyle = '#333a44';
  g.strokeRect(left, top, w - left - right, h - top - bottom);
  if (!history.length) return;
  const temps = history.map(p => p[1]);
  let lo = Math.floor(Math.min(...temps) - 1), hi = Math.ceil(Math.max(...temps) + 1);
  const x = ago => left + (w - left - right) * (1 - ago / 3600);
  const yT = t => top + (h - top - bottom) * (1 - (t - lo) / (hi - lo));
  const yP = p => top + (h - top - bottom) * (1 - p / 100);
  g.fillStyle = '#9aa4b1';
  g.font = '11px sans-serif';
  g.fillText(hi + '\u00b0', 2, top + 10);
  g.fillText(lo + '\u00b0', 2, h - bottom);
  g.fillText('100%', w - right + 4, top + 10);
  g.fillText('0%', w - right + 4, h - bottom);
  g.fillText('-60 min', left, h - 4);
  g.fillText('now', w - right - 20, h - 4);
  const line = (color, y) => {
    g.strokeStyle = color;
    g.beginPath();
    history.forEach((p, i) => { const px = x(p[0]), py = y(p); if (i) g.lineTo(px, py); else g.moveTo(px, py); });
    g.stroke();
    // Each sample a dot as well, so that the first ones show before there is a line.
    g.fillStyle = color;
    history.forEach(p => g.fillRect(Math.round(x(p[0])) - 1, Math.round(y(p)) - 1, 3, 3));
  };
  line('#5dade2', p => yT(p[1]));
  line('#f5b041', p => yP(p[2]));
}

function showCamera(c) {
  const id = 'camera-' + c.number;
  const mine = built.cameras[c.number] || (built.cameras[c.number] = buildCamera(c));
  say(document.getElementById(id + '-name'), c.model + ' ' + c.serial);
  say(document.getElementById(id + '-serial'), c.serial);
  say(document.getElementById(id + '-address'), c.address || 'USB');
  say(document.getElementById(id + '-sensor'), c.sensor + ', ' + c.width + ' x ' + c.height);
  say(document.getElementById(id + '-connected'), c.connected ? 'yes' : 'no');
  say(document.getElementById(id + '-state'), (c.answering ? c.state : 'not answering') + (c.reboots ? ' (rebooted ' + c.reboots + (c.reboots > 1 ? ' times)' : ' time)') : ''));
  document.getElementById(id + '-state').title = c.presence || '';
  say(document.getElementById(id + '-temperature'), number(c.ccdTemperature, 2) + ' \u00b0C');
  say(document.getElementById(id + '-cooler'), c.hasCooler ? (c.coolerOn ? 'on, ' + number(c.coolerPower, 0) + ' %' : 'off') : 'none');
  say(document.getElementById(id + '-setpoint'), c.hasCooler ? number(c.setpoint, 1) + ' \u00b0C' : '-');
  say(document.getElementById(id + '-heatsink'), number(c.heatSinkTemperature, 1) + ' \u00b0C');
  say(document.getElementById(id + '-image'), c.imageNumber ? '#' + c.imageNumber + ', ' + c.imageWidth + ' x ' + c.imageHeight : 'none yet');
  const input = document.getElementById(id + '-setpoint-input');
  input.min = c.setpointMin; input.max = c.setpointMax;
  if (input.value === '' && document.activeElement !== input) input.value = c.setpoint;
  document.getElementById(id + '-message').title = c.problem || '';
  plot(document.getElementById(id + '-plot'), c.history);
  if (c.imageNumber && c.imageNumber !== mine.previewNumber) {
    mine.previewNumber = c.imageNumber;
    const img = document.getElementById(id + '-preview');
    img.src = '/setup/camera/' + c.number + '/preview.png?image=' + c.imageNumber;
    img.hidden = false;
  }
}

function buildWheel(wh) {
  const id = 'wheel-' + wh.number;
  const s = document.createElement('section');
  s.id = id;
  if (focused() === id) s.className = 'focus';
  let inputs = '';
  wh.names.forEach((n, i) => { inputs += `<label>${i}: <input id="${id}-name-${i}" size="10"></label> `; });
  s.innerHTML = `<h2>Filter wheel ${wh.number} of camera ${wh.camera}</h2>
    <p>Connected: <span id="${id}-connected"></span>, position: <span id="${id}-position"></span></p>
    <p>${inputs}<button id="${id}-save" type="button">Save names</button> <span id="${id}-message"></span></p>`;
  document.getElementById('wheels').appendChild(s);
  wh.names.forEach((n, i) => { document.getElementById(`${id}-name-${i}`).value = n; });
  document.getElementById(id + '-save').onclick = () => {
    const names = wh.names.map((n, i) => document.getElementById(`${id}-name-${i}`).value);
    const message = document.getElementById(id + '-message');
    fetch('/setup/filterwheel/' + wh.number + '/names', { method: 'PUT', body: new URLSearchParams({ Names: JSON.stringify(names) }) })
      .then(r => r.text().then(t => say(message, r.ok ? 'Saved.' : t)));
  };
  return {};
}

function showWheel(wh) {
  const id = 'wheel-' + wh.number;
  if (!built.wheels[wh.number]) built.wheels[wh.number] = buildWheel(wh);
  say(document.getElementById(id + '-connected'), wh.connected ? 'yes' : 'no');
  say(document.getElementById(id + '-position'), wh.position < 0 ? 'moving' : String(wh.position) + ' (' + wh.names[wh.position] + ')');
}

function refresh() {
  return fetch('/setup/state').then(r => r.json()).then(state => {
    say(document.getElementById('server'), 'ASCOM Alpaca server ' + state.version);
    document.getElementById('empty').hidden = state.cameras.length > 0;
    state.cameras.forEach(showCamera);
    state.wheels.forEach(showWheel);
    document.body.dataset.refreshed = String(Number(document.body.dataset.refreshed || 0) + 1);
  }).catch(() => {});
}

document.getElementById('rescan').onclick = () => {
  say(document.getElementById('rescan-result'), 'Looking...');
  fetch('/setup/rescan', { method: 'PUT' }).then(r => r.text()).then(t => { say(document.getElementById('rescan-result'), t); refresh(); });
};
refresh();
setInterval(refresh, 2000);
)JS";

const char* stateName(CameraState state)
{
    switch (state) {
    case CameraState::Idle:
        return "Idle";
    case CameraState::Waiting:
        return "Waiting";
    case CameraState::Exposing:
        return "Exposing";
    case CameraState::Reading:
        return "Reading";
    case CameraState::Download:
        return "Downloading";
    case CameraState::Error:
        return "Error";
    }
    return "Unknown";
}

HttpResponse text(int status, const std::string& body, const std::string& type = "text/plain; charset=utf-8")
{
    HttpResponse response;
    response.status = status;
    response.contentType = type;
    response.body = body;
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

// A device number from a path piece: decimal digits only.
bool readNumber(const std::string& text, size_t& number)
{
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    number = std::stoul(text);
    return true;
}

double finite(double value) { return std::isfinite(value) ? value : 0.0; }

} // namespace

SetupPage::SetupPage(DeviceList& devices, std::string version, std::function<size_t()> rescan)
    : m_devices(devices), m_version(std::move(version)), m_rescan(std::move(rescan))
{
}

HttpResponse SetupPage::handle(const HttpRequest& request)
{
    const std::string& path = request.path;
    const bool get = request.method == "GET";
    if (get && (path == "/setup" || path == "/setup/" || path == "/"))
        return text(200, c_html, "text/html; charset=utf-8");
    // Each device's own setup page is the same page, with that device marked.
    const std::string v1 = "/setup/v1/";
    if (get && path.rfind(v1, 0) == 0 && path.size() > 6 && path.compare(path.size() - 6, 6, "/setup") == 0) {
        const std::string middle = path.substr(v1.size(), path.size() - v1.size() - 6);
        const auto slash = middle.find('/');
        size_t number = 0;
        if (slash != std::string::npos && readNumber(middle.substr(slash + 1), number)) {
            const std::string type = middle.substr(0, slash);
            if ((type == "camera" && m_devices.camera(number)) || (type == "filterwheel" && m_devices.wheel(number)))
                return text(200, c_html, "text/html; charset=utf-8");
        }
        return text(404, "There is no such device\n");
    }
    if (get && path == "/setup/kvalpaca.css")
        return text(200, c_css, "text/css; charset=utf-8");
    if (get && path == "/setup/kvalpaca.js")
        return text(200, c_js, "text/javascript; charset=utf-8");
    if (get && path == "/setup/state")
        return state();
    const std::string cameraPrefix = "/setup/camera/";
    const std::string previewSuffix = "/preview.png";
    if (get && path.rfind(cameraPrefix, 0) == 0 && path.size() > cameraPrefix.size() + previewSuffix.size() &&
        path.compare(path.size() - previewSuffix.size(), previewSuffix.size(), previewSuffix) == 0) {
        size_t number = 0;
        std::shared_ptr<CameraDevice> camera;
        if (readNumber(path.substr(cameraPrefix.size(), path.size() - cameraPrefix.size() - previewSuffix.size()),
                       number))
            camera = m_devices.camera(number);
        if (!camera)
            return text(404, "There is no such camera\n");
        uint64_t imageNumber = 0;
        const auto png = camera->preview(imageNumber);
        if (!png)
            return text(404, "The camera has no image yet\n");
        HttpResponse response = text(200, "", "image/png");
        response.body.assign(png->begin(), png->end());
        return response;
    }
    const std::string wheelPrefix = "/setup/filterwheel/";
    const std::string namesSuffix = "/names";
    if (request.method == "PUT" && path.rfind(wheelPrefix, 0) == 0 &&
        path.size() > wheelPrefix.size() + namesSuffix.size() &&
        path.compare(path.size() - namesSuffix.size(), namesSuffix.size(), namesSuffix) == 0) {
        size_t number = 0;
        std::shared_ptr<FilterWheelDevice> wheel;
        if (readNumber(path.substr(wheelPrefix.size(), path.size() - wheelPrefix.size() - namesSuffix.size()), number))
            wheel = m_devices.wheel(number);
        if (!wheel)
            return text(404, "There is no such filter wheel\n");
        std::vector<std::string> names;
        for (const auto& [key, value] : request.params)
            if (key == "Names") {
                try {
                    names = Json::parse(value).get<std::vector<std::string>>();
                } catch (const std::exception&) {
                    return text(400, "Names must be a JSON list of texts\n");
                }
            }
        try {
            wheel->setNames(names);
        } catch (const std::exception& e) {
            return text(400, std::string(e.what()) + "\n");
        }
        return text(200, "Saved\n");
    }
    if (request.method == "PUT" && path == "/setup/rescan") {
        const size_t added = m_rescan ? m_rescan() : 0;
        return text(200, added == 0 ? "No new camera found." : std::to_string(added) + " new camera(s) found.");
    }
    return text(404, "No such page: " + path + "\n");
}

HttpResponse SetupPage::state() const
{
    Json cameras = Json::array();
    const auto list = m_devices.cameras();
    for (size_t i = 0; i < list.size(); ++i) {
        const CameraFacts& f = list[i]->facts();
        const CameraSnapshot s = list[i]->snapshot();
        Json history = Json::array();
        for (const CoolerSample& sample : list[i]->history())
            history.push_back(Json::array({std::round(sample.secondsAgo), finite(sample.ccdTemperature),
                                           finite(sample.coolerPower)}));
        cameras.push_back(Json{{"number", i},
                               {"model", f.model},
                               {"serial", f.serial},
                               {"address", f.address},
                               {"sensor", f.sensorName},
                               {"width", f.width},
                               {"height", f.height},
                               {"connected", s.connected},
                               {"answering", s.answering && !s.away},
                               {"reboots", s.reboots},
                               {"presence", s.presence},
                               {"state", stateName(s.state)},
                               {"ccdTemperature", finite(s.ccdTemperature)},
                               {"coolerPower", finite(s.coolerPower)},
                               {"heatSinkTemperature", finite(s.heatSinkTemperature)},
                               {"hasCooler", f.hasCooler},
                               {"coolerOn", s.coolerOn},
                               {"setpoint", finite(s.setpoint)},
                               {"setpointMin", f.setpointMin},
                               {"setpointMax", f.setpointMax},
                               {"imageNumber", s.image ? s.image->number : 0},
                               {"imageWidth", s.image ? s.image->width : 0},
                               {"imageHeight", s.image ? s.image->height : 0},
                               {"problem", s.lastProblem},
                               {"history", history}});
    }
    Json wheels = Json::array();
    const auto wheelList = m_devices.wheels();
    for (size_t i = 0; i < wheelList.size(); ++i) {
        const WheelSnapshot s = wheelList[i]->snapshot();
        wheels.push_back(Json{{"number", i},
                              {"camera", wheelList[i]->cameraSerial()},
                              {"connected", s.connected},
                              {"position", s.position},
                              {"names", s.names}});
    }
    const Json answer{{"version", m_version}, {"cameras", cameras}, {"wheels", wheels}};
    return text(200, answer.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

} // namespace kvalpaca
