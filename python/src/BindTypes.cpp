// Enumerations, records and exceptions of the kvapi module.
#include "Bindings.h"

#include "CoolerHandle.h"
#include "Errors.h"
#include "WheelHandle.h"

#include <kvapi/kvapi_download.h>

#include <pybind11/eval.h>
#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace kvpy {

namespace {

// A read-only record whose repr and _asdict() list its fields.
template <typename T>
class Record {
public:
    Record(py::module_& module, const char* name, const char* doc) : m_class(module, name, doc) {}
    ~Record()
    {
        const std::string type = py::str(m_class.attr("__name__"));
        const auto names = m_names;
        m_class.def("_asdict", [names](py::object self) {
            py::dict d;
            for (const auto& n : names)
                d[py::str(n)] = self.attr(n.c_str());
            return d;
        }, "The fields as a dict.");
        m_class.def("__repr__", [names, type](py::object self) {
            std::string text = type + "(";
            for (size_t i = 0; i < names.size(); ++i)
                text += (i ? ", " : "") + names[i] + "=" + std::string(py::repr(self.attr(names[i].c_str())));
            return text + ")";
        });
    }
    template <typename M>
    Record& field(const char* name, M T::*member)
    {
        m_class.def_readonly(name, member);
        m_names.emplace_back(name);
        return *this;
    }
    template <typename Getter>
    Record& computed(const char* name, Getter getter)
    {
        m_class.def_property_readonly(name, getter);
        m_names.emplace_back(name);
        return *this;
    }
    py::class_<T>& cls() { return m_class; }

private:
    py::class_<T> m_class;
    std::vector<std::string> m_names;
};

void bindEnums(py::module_& m)
{
    py::enum_<kv::EStatusCode>(m, "StatusCode", py::arithmetic(), "Status of a camera's answer, or of a failed operation.")
        .value("Success", kv::Success)
        .value("ClientError", kv::ClientError)
        .value("InvalidHeaderType", kv::InvalidHeaderType)
        .value("InvalidBodyType", kv::InvalidBodyType)
        .value("InvalidFooterType", kv::InvalidFooterType)
        .value("InvalidSensorId", kv::InvalidSensorId)
        .value("InvalidMessageLength", kv::InvalidMessageLength)
        .value("InvalidParameter", kv::InvalidParameter)
        .value("UnsupportedBodyType", kv::UnsupportedBodyType)
        .value("BadChecksum", kv::BadChecksum)
        .value("DeviceError", kv::DeviceError)
        .value("DeviceBusy", kv::DeviceBusy)
        .value("ImageNotAvailable", kv::ImageNotAvailable)
        .value("FeatureNotSupported", kv::FeatureNotSupported)
        .value("InvalidStatus", kv::InvalidStatus);

    py::enum_<kv::EEndpointType>(m, "EndpointType", "How a camera is connected.")
        .value("Net", kv::Net)
        .value("USB", kv::USB)
        .value("USB3", kv::USB3)
        .value("RAW", kv::RAW)
        .value("InvalidEndpoint", kv::InvalidEndpoint);

    py::enum_<kv::EPulseGuideDirection>(m, "GuideDirection", "Direction of a guide pulse.")
        .value("North", kv::North)
        .value("South", kv::South)
        .value("East", kv::East)
        .value("West", kv::West);

    py::enum_<kv::EFilterType>(m, "FilterType", "Colour filter of a sensor.")
        .value("Monochrome", kv::Monochrome)
        .value("Color", kv::Color)
        .value("SparseColor", kv::SparseColor)
        .value("InvalidFilterType", kv::InvalidFilterType);

    py::enum_<kv::EFrameType>(m, "FrameType", "How a sensor reads its frame.")
        .value("Progressive", kv::Progressive)
        .value("Interline", kv::Interline)
        .value("BayerInterline", kv::BayerInterline)
        .value("RollingShutter", kv::RollingShutter)
        .value("GlobalShutter", kv::GlobalShutter)
        .value("InvalidFrameType", kv::InvalidFrameType);

    py::enum_<kv::EShutterStatus>(m, "ShutterStatus", "State of the mechanical shutter.")
        .value("Closed", kv::ShutterClosed)
        .value("Open", kv::ShutterOpen)
        .value("Closing", kv::ShutterClosing)
        .value("Opening", kv::ShutterOpening)
        .value("Rolling", kv::ShutterRolling)
        .value("Exercising", kv::ShutterExercising)
        .value("Error", kv::ShutterError)
        .value("Uninitialized", kv::ShutterUninitialized);

    py::enum_<kv::ICamera::Model>(m, "CameraModel", "Camera model.")
        .value("Brisa", kv::ICamera::Brisa)
        .value("BrisaPro", kv::ICamera::BrisaPro)
        .value("BrisaCMOS", kv::ICamera::BrisaCMOS)
        .value("Vireo", kv::ICamera::Vireo)
        .value("MTC", kv::ICamera::MTC)
        .value("BrisaBC2020", kv::ICamera::BrisaBC2020)
        .value("VireoE", kv::ICamera::VireoE)
        .value("VireoC", kv::ICamera::VireoC)
        .value("BrisaBC455", kv::ICamera::BrisaBC455)
        .value("BrisaBC461", kv::ICamera::BrisaBC461)
        .value("InvalidCameraModel", kv::ICamera::InvalidCameraModel);

    py::enum_<kv::ICamera::Capability>(m, "Capability", "What a camera can do.")
        .value("Fan", kv::ICamera::eSupportsFan)
        .value("Cooler", kv::ICamera::eSupportsCooler)
        .value("CoolerTemp", kv::ICamera::eSupportsCoolerTemp)
        .value("HeatSinkTemp", kv::ICamera::eSupportsHeatSinkTemp)
        .value("AdaptiveOptics", kv::ICamera::eSupportsAdaptiveOptics)
        .value("FilterWheel", kv::ICamera::eSupportsFilterWheel)
        .value("GuidePort", kv::ICamera::eSupportsGuidePort)
        .value("WiFi", kv::ICamera::eSupportsWiFi)
        .value("DefogHeater", kv::ICamera::eSupportsDefogHeater)
        .value("SensorGainOffset", kv::ICamera::eSupportsSensorGainOffset)
        .value("InternalStacking", kv::ICamera::eSupportsInternalStacking)
        .value("FastContinuousReadout", kv::ICamera::eSupportsFastContinuousReadout)
        .value("Shutter", kv::ICamera::eSupportsShutter)
        .value("PrecisionCoolerPower", kv::ICamera::eSupportsPrecisionCoolerPower)
        .value("ExtendedStartDownload", kv::ICamera::eSupportsExtendedStartDownload)
        .value("InputVoltage", kv::ICamera::eSupportsInputVoltage)
        .value("Overscan", kv::ICamera::eSupportsOverscan)
        .value("OnChipBinning", kv::ICamera::eSupportsOnChipBinning)
        .value("AdjustableGain", kv::ICamera::eSupportsAdjustableGain)
        .value("PeripheralInfo", kv::ICamera::eSupportsPeripheralInfo)
        .value("FibreXferProtocol", kv::ICamera::eSupportsFibreXferProtocol)
        .value("MetadataKeys", kv::ICamera::eSupportsMetadataKeys)
        .value("SoftwareBinMode", kv::ICamera::eSupportsSoftwareBinMode);

    py::enum_<kv::ISensor::Model>(m, "SensorModel", "Sensor chip.")
        .value("ICX694", kv::ISensor::ICX694)
        .value("ICX814", kv::ISensor::ICX814)
        .value("CCD4710", kv::ISensor::CCD4710)
        .value("CCD7700", kv::ISensor::CCD7700)
        .value("KAF3200", kv::ISensor::KAF3200)
        .value("KAF8300", kv::ISensor::KAF8300)
        .value("GSENSE4040", kv::ISensor::GSENSE4040)
        .value("GSENSE4040BSI", kv::ISensor::GSENSE4040BSI)
        .value("P1300", kv::ISensor::P1300)
        .value("IMX428", kv::ISensor::IMX428)
        .value("IMX428_7", kv::ISensor::IMX428_7)
        .value("GSENSE2020", kv::ISensor::GSENSE2020)
        .value("IMX290", kv::ISensor::IMX290)
        .value("IMX455", kv::ISensor::IMX455)
        .value("IMX461", kv::ISensor::IMX461)
        .value("InvalidSensorModel", kv::ISensor::InvalidSensorModel);

    py::enum_<kv::ISensor::Status>(m, "SensorState", "A sensor's exposure state.")
        .value("Idle", kv::ISensor::Idle)
        .value("Trigger", kv::ISensor::Trigger)
        .value("PreShutter", kv::ISensor::PreShutter)
        .value("DoShutterOpen", kv::ISensor::DoShutterOpen)
        .value("Starting", kv::ISensor::Starting)
        .value("Exposing", kv::ISensor::Exposing)
        .value("DoShutterClose", kv::ISensor::DoShutterClose)
        .value("Reading", kv::ISensor::Reading)
        .value("ReadyToDownload", kv::ISensor::ReadyToDownload)
        .value("HomingShutter", kv::ISensor::HomingShutter)
        .value("InvalidSensorState", kv::ISensor::InvalidSensorState);

    py::enum_<kv::ISensor::Setting>(m, "Setting", "A sensor setting.")
        .value("UseOverscan", kv::ISensor::UseOverscan)
        .value("RBIPreflashDuration", kv::ISensor::RBIPreflashDuration)
        .value("RBIPreflashFlushCount", kv::ISensor::RBIPreflashFlushCount)
        .value("UseWindowHeater", kv::ISensor::UseWindowHeater)
        .value("FanSpeed", kv::ISensor::FanSpeed)
        .value("ToggleIRLEDs", kv::ISensor::ToggleIRLEDs)
        .value("UseOnChipBinning", kv::ISensor::UseOnChipBinning)
        .value("UseExtTrigger", kv::ISensor::UseExtTrigger)
        .value("AutoFanMode", kv::ISensor::AutoFanMode)
        .value("ShutterPolarity", kv::ISensor::ShutterPolarity)
        .value("EnableStatusLED", kv::ISensor::EnableStatusLED)
        .value("PartialExposureLength", kv::ISensor::PartialExposureLength)
        .value("UseFWAsShutter", kv::ISensor::UseFWAsShutter)
        .value("AnalogGain0", kv::ISensor::AnalogGain0)
        .value("AnalogGain1", kv::ISensor::AnalogGain1)
        .value("ContinuousExposure", kv::ISensor::ContinuousExposure)
        .value("SoftwareBinMode", kv::ISensor::SoftwareBinMode);

    py::enum_<kv::ISensor::AdjustableGainMode>(m, "GainMode", "Which adjustable gain.")
        .value("ADC0", kv::ISensor::eAdjustableADCGain0)
        .value("ADC1", kv::ISensor::eAdjustableADCGain1);

    py::enum_<kv::IFW::Status>(m, "FilterWheelStatus", "State of a filter wheel.")
        .value("Idle", kv::IFW::FWIdle)
        .value("Busy", kv::IFW::FWBusy)
        .value("Error", kv::IFW::FWError)
        .value("Invalid", kv::IFW::InvalidFWStatus);
}

void bindRecords(py::module_& m)
{
    Record<kv::ICamera::Info>(m, "CameraInfo", "A camera's identity.")
        .field("model", &kv::ICamera::Info::model)
        .field("serial_number", &kv::ICamera::Info::serialNumber)
        .field("firmware_revision", &kv::ICamera::Info::firmwareRevision)
        .field("wifi_firmware_revision", &kv::ICamera::Info::wifiFirmwareRevision)
        .field("number_of_sensors", &kv::ICamera::Info::numberOfSensors);

    Record<kv::ICamera::Status>(m, "CameraStatus", "A camera's status answer.")
        .field("main_sensor_state", &kv::ICamera::Status::mainSensorState)
        .field("ext_sensor_state", &kv::ICamera::Status::extSensorState)
        .field("sensor_temperature", &kv::ICamera::Status::sensorTemperature)
        .field("cooler_power", &kv::ICamera::Status::coolerPower)
        .field("heat_sink_temperature", &kv::ICamera::Status::heatSinkTemperature)
        .field("input_voltage", &kv::ICamera::Status::inputVoltage)
        .field("pulse_guide_status", &kv::ICamera::Status::pulseGuideStatus)
        .field("flag", &kv::ICamera::Status::flag)
        .field("shutter_status", &kv::ICamera::Status::shutterStatus);

    Record<kv::ISensor::Info>(m, "SensorInfo", "What a sensor is.")
        .field("id", &kv::ISensor::Info::id)
        .field("model", &kv::ISensor::Info::model)
        .field("pixels_x", &kv::ISensor::Info::pixelsX)
        .field("pixels_y", &kv::ISensor::Info::pixelsY)
        .field("channels", &kv::ISensor::Info::numberOfChannelsAvailable)
        .field("filter_type", &kv::ISensor::Info::filterType)
        .field("frame_type", &kv::ISensor::Info::frameType)
        .field("pixel_size_x", &kv::ISensor::Info::pixelSizeX)
        .field("pixel_size_y", &kv::ISensor::Info::pixelSizeY)
        .field("min_cooler_setpoint", &kv::ISensor::Info::minCoolerSetpoint)
        .field("max_cooler_setpoint", &kv::ISensor::Info::maxCoolerSetpoint)
        .field("max_bin_x", &kv::ISensor::Info::maxBinX)
        .field("max_bin_y", &kv::ISensor::Info::maxBinY)
        .field("min_exposure", &kv::ISensor::Info::minExposureDuration)
        .field("exposure_precision", &kv::ISensor::Info::exposurePrecision)
        .field("has_rbi_preflash", &kv::ISensor::Info::hasRBIPreflash);

    Record<kv::TSubframe> subframe(m, "Subframe", "A window of the sensor, in binned pixels.");
    subframe.cls()
        .def(py::init([](int32_t left, int32_t top, int32_t width, int32_t height, int32_t binX, int32_t binY) {
                 return kv::TSubframe{top, left, width, height, binX, binY};
             }),
             py::arg("left"), py::arg("top"), py::arg("width"), py::arg("height"), py::arg("bin_x") = 1,
             py::arg("bin_y") = 1)
        .def("__eq__", [](const kv::TSubframe& a, const kv::TSubframe& b) {
            return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height &&
                   a.binX == b.binX && a.binY == b.binY;
        });
    subframe.field("left", &kv::TSubframe::left)
        .field("top", &kv::TSubframe::top)
        .field("width", &kv::TSubframe::width)
        .field("height", &kv::TSubframe::height)
        .field("bin_x", &kv::TSubframe::binX)
        .field("bin_y", &kv::TSubframe::binY);

    Record<kv::TDownloadStatistics>(m, "DownloadStatistics", "What a sensor's last download cost.")
        .field("packets_expected", &kv::TDownloadStatistics::packetsExpected)
        .field("packets_received", &kv::TDownloadStatistics::packetsReceived)
        .field("duplicates", &kv::TDownloadStatistics::duplicates)
        .field("discarded", &kv::TDownloadStatistics::discarded)
        .field("packets_rerequested", &kv::TDownloadStatistics::packetsRerequested)
        .field("request_rounds", &kv::TDownloadStatistics::requestRounds)
        .field("bytes", &kv::TDownloadStatistics::bytes)
        .field("duration_us", &kv::TDownloadStatistics::durationMicroseconds)
        .field("complete", &kv::TDownloadStatistics::complete)
        .field("recovered_start_downloads", &kv::TDownloadStatistics::recoveredStartDownloads)
        .computed("megabytes_per_second", [](const kv::TDownloadStatistics& s) {
            return s.durationMicroseconds ? static_cast<double>(s.bytes) / static_cast<double>(s.durationMicroseconds)
                                          : 0.0;
        });

    Record<CoolerState>(m, "CoolerState",
                        "The cooler and the temperatures it works on, in °C and percent. enabled is None where the "
                        "camera does not report it and this process has not set it; setpoint is None unless the "
                        "cooler is on; reported: the state is the camera's own answer.")
        .field("enabled", &CoolerState::enabled)
        .field("setpoint", &CoolerState::setpoint)
        .field("reported", &CoolerState::reported)
        .field("power", &CoolerState::power)
        .field("sensor_temperature", &CoolerState::sensorTemperature)
        .field("heat_sink_temperature", &CoolerState::heatSinkTemperature);

    Record<WheelChild>(m, "FilterWheelChild", "A wheel stacked behind the camera's wheel.")
        .field("address", &WheelChild::address)
        .computed("model", [](const WheelChild& c) { return static_cast<unsigned>(c.model); })
        .field("name", &WheelChild::name)
        .field("slots", &WheelChild::slots);

    Record<WheelState>(m, "FilterWheelState", "A filter wheel; positions count from 1.")
        .computed("model", [](const WheelState& s) { return static_cast<unsigned>(s.model); })
        .field("name", &WheelState::name)
        .field("slots", &WheelState::slots)
        .field("position", &WheelState::position)
        .field("status", &WheelState::status)
        .field("children", &WheelState::children);
}

PyObject* s_error = nullptr;
PyObject* s_parameterError = nullptr;

// kvapi.Error carries the status code and the library's text.
void bindErrors(py::module_& m)
{
    py::exec(R"(
class Error(Exception):
    """A failure the camera or the library reported.

    code: the StatusCode of the answer (InvalidStatus when there was none);
    text: the library's text for it."""
    def __init__(self, message, code, text):
        super().__init__(message)
        self.code = code
        self.text = text


class ParameterError(Error, ValueError):
    """An argument outside what the camera takes (code InvalidParameter): found
    by the module before the camera was asked, where the range is known (the
    message names the value and the range), or refused by the library or the
    camera."""
)",
             m.attr("__dict__"));
    // Live as long as the interpreter: the module is never unloaded.
    s_error = m.attr("Error").ptr();
    Py_INCREF(s_error);
    s_parameterError = m.attr("ParameterError").ptr();
    Py_INCREF(s_parameterError);
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown)
                std::rethrow_exception(thrown);
        } catch (const CameraError& e) {
            // A parameter the camera does not take is also a ValueError.
            PyObject* type = e.code() == kv::InvalidParameter ? s_parameterError : s_error;
            py::object error = py::reinterpret_borrow<py::object>(type)(e.what(), py::cast(e.code()), e.text());
            PyErr_SetObject(type, error.ptr());
        } catch (const ClosedError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const SharedImageError& e) {
            PyErr_SetString(PyExc_BufferError, e.what());
        } catch (const WaitTimeout& e) {
            PyErr_SetString(PyExc_TimeoutError, e.what());
        }
    });
}

} // namespace

void bindTypes(py::module_& module)
{
    bindEnums(module);
    bindRecords(module);
    bindErrors(module);
    module.def("error_text", [](int code) { return kv::errors::getErrorString(static_cast<kv::EStatusCode>(code)); },
               py::arg("code"), "The library's text for a status code.");
}

} // namespace kvpy
