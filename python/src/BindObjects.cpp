// Gateway, Camera, Sensor, Cooler and FilterWheel of the kvapi module. Every
// call that talks to a camera runs without the GIL, so other Python threads
// go on meanwhile; long waits look for Ctrl-C between their steps.
#include "Bindings.h"

#include "CoolerHandle.h"
#include "SensorHandle.h"
#include "StreamHandle.h"
#include "WheelHandle.h"

#include "client/CameraFinder.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace py = pybind11;

namespace kvpy {

void checkSignals()
{
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
}

namespace {

constexpr uint16_t c_defaultPort = kvclient::c_cameraPort;
// The longest guide pulse, as kvcam takes it.
constexpr long c_longestPulse = 60000;
// Time for the readout and download beyond the exposure itself.
constexpr double c_readoutTimeout = 120.0;

using CoolerHandlePtr = std::shared_ptr<CoolerHandle>;
using WheelHandlePtr = std::shared_ptr<WheelHandle>;

// Runs `work` without the GIL.
template <typename Work>
auto released(Work&& work)
{
    py::gil_scoped_release nogil;
    return work();
}

CameraHandlePtr initialized(const CameraHandlePtr& camera)
{
    released([&] { camera->initialize(); });
    return camera;
}

SensorHandlePtr sensorOf(const CameraHandlePtr& camera, uint32_t index)
{
    initialized(camera);
    const auto lease = camera->use();
    kv::ISensorPtr sensor = camera->camera().getSensor(index);
    if (!sensor) {
        const uint32_t count = camera->camera().getInfo().numberOfSensors;
        throw py::index_error("the camera has no sensor " + std::to_string(index) + "; its sensors are 0" +
                              (count > 1 ? " to " + std::to_string(count - 1) : std::string()));
    }
    return std::make_shared<SensorHandle>(camera, index, sensor);
}

// A whole number, refused as a TypeError naming `what` when it is none.
long wholeNumber(const py::handle& value, const std::string& what)
{
    if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value))
        throw py::type_error(what + " takes a whole number, not " + std::string(py::repr(value)));
    // Beyond a long it is out of every range the checks name.
    const long long wide = py::int_(py::reinterpret_borrow<py::object>(value)).cast<long long>();
    return static_cast<long>(std::clamp<long long>(wide, -2147483648LL, 2147483647LL));
}

// A number of pixels for both axes, or a pair (x, y).
Binning binning(const py::object& bin)
{
    if (py::isinstance<py::int_>(bin)) {
        const long b = wholeNumber(bin, "bin");
        return {b, b};
    }
    if (py::isinstance<py::tuple>(bin) || py::isinstance<py::list>(bin)) {
        const py::sequence pair = bin;
        if (pair.size() == 2)
            return {wholeNumber(pair[0], "bin"), wholeNumber(pair[1], "bin")};
    }
    throw py::type_error("bin takes a number of pixels or a pair (x, y), not " + std::string(py::repr(bin)));
}

// Seconds to wait: a positive number.
double waitSeconds(double seconds, const char* what)
{
    if (!(seconds > 0.0)) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", seconds);
        throw ArgumentError(std::string(what) + " " + text + " is not a positive number of seconds");
    }
    return seconds;
}

py::dict layerDict(const kv::TLayerMetadata& l)
{
    py::dict d;
    d["width"] = l.width;
    d["height"] = l.height;
    d["bin_x"] = l.binX;
    d["bin_y"] = l.binY;
    d["e_gain"] = l.eGain;
    d["dark_columns"] = l.darkCol;
    d["exposure_duration"] = l.exposureDuration;
    d["exposure_delay"] = l.exposureDelay;
    d["exposure_window"] = l.exposureWindow;
    return d;
}

py::object keyValue(const MetadataEntry& e)
{
    using Type = kv::V2::IImage::IMetadataKey::Type;
    switch (e.type) {
    case Type::INT:
        return py::int_(e.integer);
    case Type::FLOAT:
    case Type::DOUBLE:
        return py::float_(e.number);
    case Type::BOOL:
        return py::bool_(e.flag);
    default:
        return py::str(e.text);
    }
}

py::dict metadataDict(const ImageDescription& d)
{
    py::dict m;
    m["width"] = d.image.width;
    m["height"] = d.image.height;
    m["offset_x"] = d.image.offsetX;
    m["offset_y"] = d.image.offsetY;
    m["bin_x"] = d.image.binX;
    m["bin_y"] = d.image.binY;
    m["e_gain"] = d.image.eGain;
    m["exposure_duration"] = d.image.exposureDuration;
    py::list layers;
    for (const auto& l : d.layers)
        layers.append(layerDict(l));
    m["layers"] = layers;
    m["exposure_midpoint"] = d.exposureMidpoint;
    py::dict keys;
    for (const auto& e : d.keys)
        keys[py::str(e.key)] = keyValue(e);
    m["keys"] = keys;
    return m;
}

// The array of the sensor's pixels: on the image's own buffer, kept valid by
// its share, or a copy of it.
py::array arrayOf(const ImagePixels& p)
{
    const std::vector<py::ssize_t> shape(p.shape.begin(), p.shape.end());
    if (p.share) {
        py::array_t<uint16_t> view(shape, p.pixels, py::cast(p.share));
        // The library's image: read, never written through.
        view.attr("setflags")(py::arg("write") = false);
        return std::move(view);
    }
    py::array_t<uint16_t> copy(shape);
    std::memcpy(copy.mutable_data(), p.pixels, static_cast<size_t>(copy.size()) * sizeof(uint16_t));
    return std::move(copy);
}

py::array download(const SensorHandlePtr& sensor, bool copy, double timeout)
{
    waitSeconds(timeout, "timeout");
    // Arrays that are only garbage no longer hold the previous image.
    if (sensor->imageShared())
        py::module_::import("gc").attr("collect")();
    const ImagePixels pixels = released([&] {
        sensor->download(timeout, checkSignals);
        return sensor->pixels(!copy);
    });
    return arrayOf(pixels);
}

ExposureRequest exposureRequest(const SensorHandlePtr& sensor, double seconds, const py::object& mode,
                                const py::object& bin, bool light, bool rbiPreflash, bool externalTrigger)
{
    ExposureRequest r;
    r.seconds = seconds;
    if (py::isinstance<py::str>(mode)) {
        const std::string name = mode.cast<std::string>();
        const auto named = sensor->readoutModeNamed(name);
        if (!named) {
            std::string names;
            for (const auto& m : sensor->readoutModes())
                names += (names.empty() ? "'" : ", '") + m + "'";
            throw ArgumentError("the sensor has no readout mode '" + name + "'; it has " + names);
        }
        r.readoutMode = *named;
    } else {
        const long index = wholeNumber(mode, "readout_mode");
        if (index < 0)
            throw ArgumentError("readout mode " + std::to_string(index) + " is negative");
        r.readoutMode = static_cast<uint32_t>(index);
    }
    if (!bin.is_none())
        r.bin = binning(bin);
    r.light = light;
    r.rbiPreflash = rbiPreflash;
    r.externalTrigger = externalTrigger;
    return r;
}

void expose(const SensorHandlePtr& sensor, double seconds, const py::object& mode, const py::object& bin, bool light,
            bool rbiPreflash, bool externalTrigger, bool wait, const py::object& timeout)
{
    const ExposureRequest r = exposureRequest(sensor, seconds, mode, bin, light, rbiPreflash, externalTrigger);
    const double limit =
        timeout.is_none() ? seconds + c_readoutTimeout : waitSeconds(timeout.cast<double>(), "timeout");
    released([&] {
        sensor->startExposure(r);
        if (wait)
            sensor->waitForImage(limit, checkSignals);
    });
}

const char* c_exposeDoc = R"(Starts an exposure of `seconds` and, with wait, returns once the
image is ReadyToDownload (Ctrl-C aborts it). readout_mode: index or name
(readout_modes lists them); bin: pixels for both axes or (x, y), up to the
sensor's max_bin_x and max_bin_y: the subframe becomes the whole sensor at
that binning (set_subframe bins a window); without, the sensor's subframe is
taken as it is. light=False takes a dark frame; timeout: seconds to wait, by
default the exposure plus 120. A duration shorter than the sensor's
min_exposure, a readout mode it lacks or a binning beyond its range raise
ParameterError (a ValueError) before the camera is asked.)";

const char* c_downloadDoc = R"(Downloads the image and returns it as a numpy uint16 array, rows x
columns (layers x rows x columns for sensors that read two gains). The array
shares the library's buffer, read-only, and keeps it valid; the sensor's next
download raises BufferError while such an array is alive. copy=True returns
an array of its own, made with one copy.)";

const char* c_streamDoc = R"(Starts live video: the camera exposes frame after frame (continuous mode,
the sensor's window as set) until the stream is closed. Iterating gives
(image, info) for each frame: a numpy uint16 array of its own and a dict with
frame_number (the camera's; a gap is frames it dropped), start_time (UTC
seconds of the exposure's start) and exposure. The loop ends the stream when
it ends or breaks; close() or a with block does it too. Waits run without the
GIL; a frame that does not come within `timeout` seconds raises TimeoutError.)";

// A frame as Python sees it: the pixels moved into an array that owns them.
py::tuple frameTuple(StreamFrame&& frame)
{
    auto* pixels = new std::vector<uint16_t>(std::move(frame.pixels));
    py::capsule owner(pixels, [](void* p) { delete static_cast<std::vector<uint16_t>*>(p); });
    py::array_t<uint16_t> image({static_cast<py::ssize_t>(frame.rows), static_cast<py::ssize_t>(frame.columns)},
                                pixels->data(), owner);
    py::dict info;
    info["frame_number"] = frame.number;
    info["start_time"] = static_cast<double>(frame.startMicroseconds) / 1e6;
    info["exposure"] = frame.exposure;
    return py::make_tuple(image, info);
}

py::dict streamStatistics(const kv::TStreamStatistics& s)
{
    py::dict d;
    d["frames_received"] = s.framesReceived;
    d["frames_dropped"] = s.framesDropped;
    d["frames_failed"] = s.framesFailed;
    d["bytes"] = s.bytes;
    d["seconds"] = s.seconds;
    d["frames_per_second"] = s.framesPerSecond;
    d["megabytes_per_second"] = s.megabytesPerSecond;
    return d;
}

void bindStream(py::module_& m)
{
    py::class_<StreamHandle, StreamHandlePtr>(m, "VideoStream", "A sensor's live video (Sensor.stream).")
        .def("__iter__", [](const StreamHandlePtr& s) { return s; })
        .def("__next__", [](const StreamHandlePtr& s) {
            std::optional<StreamFrame> frame = released([&] { return s->next(s->frameTimeout, checkSignals); });
            if (!frame) {
                throw py::stop_iteration();
            }
            return frameTuple(std::move(*frame));
        })
        .def("close", [](const StreamHandlePtr& s) { released([&] { s->stop(); }); },
             "Ends the stream; the camera is left idle.")
        .def("statistics", [](const StreamHandlePtr& s) { return streamStatistics(released([&] {
                 return s->statistics(); })); },
             "Frames received, dropped by the camera and failed, frames per second and MB/s.")
        .def("__enter__", [](const StreamHandlePtr& s) { return s; })
        .def("__exit__", [](const StreamHandlePtr& s, py::args) { released([&] { s->stop(); }); });
}

StreamHandlePtr startStream(const SensorHandlePtr& sensor, double exposure, const py::object& mode, bool light,
                            double timeout)
{
    const ExposureRequest r = exposureRequest(sensor, exposure, mode, py::none(), light, false, false);
    kv::TStreamOptions options;
    options.exposure = static_cast<float>(r.seconds);
    options.readoutMode = r.readoutMode;
    options.lightFrame = r.light;
    waitSeconds(timeout, "timeout");
    const auto unlocked = [](const std::function<void()>& work) {
        if (PyGILState_Check()) {
            py::gil_scoped_release nogil;
            work();
        } else {
            work();
        }
    };
    auto stream = released([&] {
        return std::make_shared<StreamHandle>(sensor->camera(), sensor->sensor(), options, unlocked);
    });
    stream->frameTimeout = timeout;
    return stream;
}

void bindSensor(py::module_& m)
{
    bindStream(m);
    py::class_<ImageShare, std::shared_ptr<ImageShare>>(m, "_ImageShare",
                                                         "Keeps the pixels that numpy arrays share valid.");

    py::class_<SensorHandle, SensorHandlePtr>(m, "Sensor", "One sensor of a camera.")
        .def_property_readonly("index", &SensorHandle::index)
        .def_property_readonly("info", &SensorHandle::info, "What the sensor is (SensorInfo).")
        .def_property_readonly("readout_modes", &SensorHandle::readoutModes, "Names of the readout modes, by index.")
        .def("gains", &SensorHandle::gains, py::arg("mode") = kv::ISensor::eAdjustableADCGain0,
             "The adjustable gains of that kind; empty where there are none.")
        .def("default_gain", &SensorHandle::defaultGain, py::arg("mode") = kv::ISensor::eAdjustableADCGain0,
             "The default adjustable gain of that kind, or None.")
        .def("setting", [](const SensorHandlePtr& s, kv::ISensor::Setting setting) {
            return released([&] { return s->setting(setting); });
        }, py::arg("setting"), "Asks the camera for a setting's value.")
        .def("set_setting", [](const SensorHandlePtr& s, kv::ISensor::Setting setting, int value) {
            const std::string name = py::str(py::cast(setting).attr("name"));
            released([&] { s->setSetting(setting, value, name); });
        }, py::arg("setting"), py::arg("value"),
           "Changes a setting. AnalogGain0 and AnalogGain1 take only the values gains() lists.")
        .def("settings", [](const SensorHandlePtr& s) {
            py::dict values;
            py::object type = py::module_::import("kvapi").attr("Setting");
            for (auto item : type.attr("__members__").attr("values")()) {
                const auto setting = item.cast<kv::ISensor::Setting>();
                const auto value = released([&] { return s->trySetting(setting); });
                values[item.attr("name")] = value ? py::object(py::int_(*value)) : py::object(py::none());
            }
            return values;
        }, "Every setting by name; None for those the camera does not tell.")
        .def_property("subframe",
            [](const SensorHandlePtr& s) { return released([&] { return s->subframe(); }); },
            [](const SensorHandlePtr& s, const kv::TSubframe& f) { released([&] { s->setSubframe(f); }); },
            "The window the sensor's images have (Subframe), in binned pixels; assigning one sets it.\n"
            "Where the library cuts the window from a larger readout (IMX455 and IMX461 cameras\n"
            "read their whole sensor), this is the window, not what the camera reads.")
        .def("set_subframe", [](const SensorHandlePtr& s, int32_t left, int32_t top, int32_t width, int32_t height,
                                const py::object& bin) {
            const Binning b = binning(bin);
            kv::TSubframe f{top, left, width, height, 1, 1};
            // Out-of-range values reach the check, which names them.
            f.binX = static_cast<int32_t>(b.x);
            f.binY = static_cast<int32_t>(b.y);
            released([&] { s->setSubframe(f); });
        }, py::arg("left"), py::arg("top"), py::arg("width"), py::arg("height"), py::arg("bin") = 1,
           "Sets the window, in binned pixels; bin: pixels for both axes or (x, y).")
        .def("expose", &expose, py::arg("seconds"), py::arg("readout_mode") = 0, py::arg("bin") = py::none(),
             py::arg("light") = true, py::arg("rbi_preflash") = false, py::arg("external_trigger") = false,
             py::arg("wait") = true, py::arg("timeout") = py::none(), c_exposeDoc)
        .def("state", [](const SensorHandlePtr& s) { return released([&] { return s->state(); }); },
             "Asks for the camera's status and returns this sensor's state.")
        .def("wait_for_image", [](const SensorHandlePtr& s, double timeout) {
            waitSeconds(timeout, "timeout");
            released([&] { s->waitForImage(timeout, checkSignals); });
        }, py::arg("timeout") = c_readoutTimeout, "Waits until the image is ReadyToDownload.")
        .def("abort", [](const SensorHandlePtr& s) { released([&] { s->abort(); }); }, "Aborts the exposure.")
        .def("download", &download, py::arg("copy") = false, py::arg("timeout") = c_readoutTimeout, c_downloadDoc)
        .def("metadata", [](const SensorHandlePtr& s) {
            return metadataDict(released([&] { return s->description(); }));
        }, "The last downloaded image's record, layers and key/value metadata as a dict.")
        .def("download_statistics", &SensorHandle::downloadStatistics,
             "What the last download cost (DownloadStatistics), or None before the first.")
        .def("stream", &startStream, py::arg("exposure"), py::arg("readout_mode") = 0, py::arg("light") = true,
             py::arg("timeout") = 10.0, c_streamDoc);
}

void bindAccessories(py::module_& m)
{
    py::class_<CoolerHandle, CoolerHandlePtr>(m, "Cooler", "The camera's thermoelectric cooler.")
        .def("state", [](const CoolerHandlePtr& c) { return released([&] { return c->state(); }); },
             "Asks for the camera's status and returns the cooler's (CoolerState).")
        .def("on", [](const CoolerHandlePtr& c, float setpoint) { released([&] { c->set(true, setpoint); }); },
             py::arg("setpoint"), "Switches the cooler on at the set-point, in °C.")
        .def("off", [](const CoolerHandlePtr& c) { released([&] { c->off(); }); }, "Switches the cooler off.");

    py::class_<WheelHandle, WheelHandlePtr>(m, "FilterWheel", "The filter wheel; positions count from 1.")
        .def("state", [](const WheelHandlePtr& w) { return released([&] { return w->state(); }); },
             "Asks for the wheel's status and returns it (FilterWheelState).")
        .def_property_readonly("position", [](const WheelHandlePtr& w) {
            return released([&] { return w->state().position; });
        }, "The position the wheel reports, from 1.")
        .def("move", [](const WheelHandlePtr& w, int position, bool wait, double timeout) {
            waitSeconds(timeout, "timeout");
            released([&] { w->move(position, wait, timeout, checkSignals); });
        }, py::arg("position"), py::arg("wait") = true, py::arg("timeout") = 60.0,
           "Turns the wheel to the position; with wait, returns once it is there.");
}

void bindCamera(py::module_& m)
{
    py::class_<CameraHandle, CameraHandlePtr>(m, "Camera", R"(A camera found by a Gateway.

Closing it (or leaving its with block) aborts an exposure started through it
and not yet downloaded; the camera itself stays the gateway's.)")
        .def("initialize", [](const CameraHandlePtr& c) { initialized(c); },
             "Reads the camera's status, capabilities, sensors and accessories; needed once.")
        .def_property_readonly("info", &CameraHandle::info, "The camera's identity (CameraInfo).")
        .def_property_readonly("model", [](const CameraHandlePtr& c) { return c->info().model; })
        .def_property_readonly("serial", &CameraHandle::serial, "The serial text (the number before initialisation).")
        .def_property_readonly("serial_number", [](const CameraHandlePtr& c) { return c->info().serialNumber; })
        .def_property_readonly("firmware_revision", [](const CameraHandlePtr& c) { return c->info().firmwareRevision; })
        .def_property_readonly("address", &CameraHandle::address, "'IP:PORT' of a network camera.")
        .def_property_readonly("connection", &CameraHandle::connectionType, "How the camera is connected (EndpointType).")
        .def("status", [](const CameraHandlePtr& c) { return released([&] { return c->status(); }); },
             "Asks for the camera's status and returns it (CameraStatus).")
        .def("has", [](const CameraHandlePtr& c, kv::ICamera::Capability capability) {
            initialized(c);
            return c->capability(capability);
        }, py::arg("capability"), "Whether the camera has the capability.")
        .def("capabilities", [](const CameraHandlePtr& c) {
            initialized(c);
            py::dict result;
            py::object type = py::module_::import("kvapi").attr("Capability");
            for (auto item : type.attr("__members__").attr("values")())
                result[item.attr("name")] = c->capability(item.cast<kv::ICamera::Capability>());
            return result;
        }, "Every capability by name.")
        .def_property_readonly("cooler", [](const CameraHandlePtr& c) -> py::object {
            initialized(c);
            const CoolerHandlePtr cooler = CoolerHandle::of(c);
            return cooler ? py::cast(cooler) : py::none();
        }, "The cooler (Cooler), or None when the camera has none.")
        .def_property_readonly("wheel", [](const CameraHandlePtr& c) -> py::object {
            initialized(c);
            const auto lease = c->use();
            kv::IFWPtr wheel = c->camera().getFW();
            return wheel && wheel->getSlots() > 0 ? py::cast(std::make_shared<WheelHandle>(c, wheel)) : py::none();
        }, "The filter wheel (FilterWheel), or None.")
        .def("guide", [](const CameraHandlePtr& c, kv::EPulseGuideDirection direction, const py::object& milliseconds,
                         bool wait) {
            const long duration = wholeNumber(milliseconds, "milliseconds");
            if (duration < 1 || duration > c_longestPulse)
                throw ArgumentError("a guide pulse of " + std::to_string(duration) + " ms is outside 1 to " +
                                    std::to_string(c_longestPulse) + " ms");
            released([&] { c->guide(direction, static_cast<uint32_t>(duration), wait, checkSignals); });
        }, py::arg("direction"), py::arg("milliseconds"), py::arg("wait") = true,
           "A guide pulse of 1 to 60000 ms; with wait, returns once the guide port is idle again.")
        .def("sensor", &sensorOf, py::arg("index") = 0, "Sensor `index` (Sensor).")
        .def_property_readonly("sensors", [](const CameraHandlePtr& c) {
            initialized(c);
            std::vector<SensorHandlePtr> sensors;
            for (uint32_t i = 0; i < c->info().numberOfSensors; ++i)
                sensors.push_back(sensorOf(c, i));
            return sensors;
        })
        .def("expose", [](const CameraHandlePtr& c, double seconds, const py::object& mode, const py::object& bin,
                          bool light, bool rbi, bool trigger, bool wait, const py::object& timeout) {
            expose(sensorOf(c, 0), seconds, mode, bin, light, rbi, trigger, wait, timeout);
        }, py::arg("seconds"), py::arg("readout_mode") = 0, py::arg("bin") = py::none(), py::arg("light") = true,
           py::arg("rbi_preflash") = false, py::arg("external_trigger") = false, py::arg("wait") = true,
           py::arg("timeout") = py::none(), "Sensor 0's expose.")
        .def("download", [](const CameraHandlePtr& c, bool copy, double timeout) {
            return download(sensorOf(c, 0), copy, timeout);
        }, py::arg("copy") = false, py::arg("timeout") = c_readoutTimeout, "Sensor 0's download.")
        .def("metadata", [](const CameraHandlePtr& c) {
            const auto sensor = sensorOf(c, 0);
            return metadataDict(released([&] { return sensor->description(); }));
        }, "Sensor 0's metadata.")
        .def("abort", [](const CameraHandlePtr& c) {
            const auto sensor = sensorOf(c, 0);
            released([&] { sensor->abort(); });
        }, "Aborts sensor 0's exposure.")
        .def("close", [](const CameraHandlePtr& c) { released([&] { c->close(); }); })
        .def_property_readonly("closed", &CameraHandle::closed)
        .def("__enter__", [](const CameraHandlePtr& c) { return c; })
        .def("__exit__", [](const CameraHandlePtr& c, py::args) { released([&] { c->close(); }); });
}

void bindGateway(py::module_& m)
{
    py::class_<GatewayHandle, GatewayHandlePtr>(m, "Gateway", R"(The library's registry of cameras.

Closing it (or leaving its with block) gives the library's gateway back once
no array shares an image of its cameras any more.)")
        .def(py::init([](const py::object& logLevel) {
            auto handle = released([] { return std::make_shared<GatewayHandle>(); });
            if (!logLevel.is_none()) {
                const long level = wholeNumber(logLevel, "log_level");
                if (level < 0 || level > 5)
                    throw ArgumentError("log level " + std::to_string(level) + " is outside 0 to 5");
                const auto lease = handle->lease();
                auto* control = dynamic_cast<kv::IDebugControl*>(&lease->gateway());
                if (!control || !control->hasDebugSetting(kv::IDebugControl::Enable))
                    throw py::value_error("this library offers no control of its log");
                control->setDebugSetting(kv::IDebugControl::Enable, static_cast<int>(level));
            }
            return handle;
        }), py::arg("log_level") = py::none(), "log_level 0 to 5 writes the library's log (~/.kvapi/logs/).")
        .def("cameras", [](const GatewayHandlePtr& g, bool usb, bool network) {
            const auto lease = g->lease();
            const auto found = released([&] { return kvclient::findCameras(lease->gateway(), usb, network); });
            std::vector<CameraHandlePtr> cameras;
            for (const auto& f : found)
                cameras.push_back(std::make_shared<CameraHandle>(g, f.camera));
            return cameras;
        }, py::arg("usb") = true, py::arg("network") = true,
           "Every camera that answers on USB and the local networks (not yet initialised),\n"
           "USB cameras first, then network cameras by address.")
        .def("camera", [](const GatewayHandlePtr& g, const py::object& address, const py::object& serial,
                          const py::object& port) {
            kvclient::CameraChoice choice;
            const long portNumber = wholeNumber(port, "port");
            if (portNumber < 1 || portNumber > 65535)
                throw ArgumentError("port " + std::to_string(portNumber) + " is outside 1 to 65535");
            if (!address.is_none() && !py::isinstance<py::str>(address))
                throw py::type_error("address takes a text ('IP' or 'IP:PORT'), not " + std::string(py::repr(address)));
            // An address that names no one camera is an argument error.
            if (!address.is_none()) {
                try {
                    choice.address =
                        kvclient::parseCameraAddress(address.cast<std::string>(), static_cast<uint16_t>(portNumber));
                } catch (const std::invalid_argument& e) {
                    throw ArgumentError(e.what());
                }
            }
            if (!serial.is_none())
                choice.serial = py::str(serial);
            const auto lease = g->lease();
            kv::ICameraPtr chosen = nullptr;
            try {
                chosen = released([&] {
                    return kvclient::chooseCamera(kvclient::findCameras(lease->gateway(), choice), choice).camera;
                });
            } catch (const kvclient::ChoiceError& e) {
                const bool several = e.kind() == kvclient::ChoiceError::SeveralAnswered;
                throw CameraError(std::string(e.what()) + (several ? " by address or serial" : ""), kv::InvalidStatus,
                                  several ? "no single camera" : "no camera answered");
            }
            return initialized(std::make_shared<CameraHandle>(g, chosen));
        }, py::arg("address") = py::none(), py::arg("serial") = py::none(), py::arg("port") = c_defaultPort,
           R"(One camera, initialised: the one at the address ('IP' or 'IP:PORT'), the one
with the serial (text or number), or the only one that answers.)")
        .def_property_readonly("protocol_version", [](const GatewayHandlePtr& g) {
            return g->lease()->gateway().getCommProtocolVersion();
        })
        .def("close", [](const GatewayHandlePtr& g) { released([&] { g->close(); }); })
        .def_property_readonly("closed", &GatewayHandle::closed)
        .def("__enter__", [](const GatewayHandlePtr& g) { return g; })
        .def("__exit__", [](const GatewayHandlePtr& g, py::args) { released([&] { g->close(); }); });
}

} // namespace

void bindObjects(py::module_& module)
{
    bindSensor(module);
    bindAccessories(module);
    bindCamera(module);
    bindGateway(module);
}

} // namespace kvpy
