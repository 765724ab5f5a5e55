#include "KvapiCCD.h"

#include "HeaderMerge.h"

#include "capture/AtomicFile.h"
#include "client/CameraFacts.h"
#include "capture/FileNamePattern.h"
#include "capture/FitsWriter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// The one device of this driver; libindidriver finds it through its constructor.
std::unique_ptr<KvapiCCD> s_device(new KvapiCCD());

constexpr uint32_t c_pollMilliseconds = 500;
constexpr uint16_t c_port = 6363;

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// "IP:PORT" of a network camera, empty for one on USB.
std::string addressOf(kv::ICameraPtr camera)
{
    return kvclient::networkAddress(kvclient::connectionInfo(camera));
}

bool sameText(std::string a, std::string b)
{
    auto lower = [](std::string& s) {
        for (auto& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    lower(a);
    lower(b);
    return a == b;
}

} // namespace

KvapiCCD::KvapiCCD() : FilterInterface(this)
{
    setVersion(1, 0);
}

KvapiCCD::~KvapiCCD()
{
    if (m_gateway)
        deleteGateway(m_gateway);
}

const char* KvapiCCD::getDefaultName()
{
    return "KVAPI CCD";
}

bool KvapiCCD::initProperties()
{
    INDI::CCD::initProperties();
    INDI::FilterInterface::initProperties(FILTER_TAB);

    IUFillText(&CameraT[0], "ADDRESS", "Address (IP or IP:PORT)", "");
    IUFillText(&CameraT[1], "SERIAL", "Serial", "");
    IUFillTextVector(&CameraTP, CameraT, 2, getDeviceName(), "KV_CAMERA", "Camera", CONNECTION_TAB, IP_RW, 60, IPS_IDLE);
    IUFillSwitch(&ScanS[0], "SCAN", "Scan", ISS_OFF);
    IUFillSwitchVector(&ScanSP, ScanS, 1, getDeviceName(), "KV_SCAN", "Find cameras", CONNECTION_TAB, IP_RW, ISR_ATMOST1,
                       60, IPS_IDLE);
    IUFillSwitchVector(&CamerasSP, CamerasS, 0, getDeviceName(), "KV_CAMERAS", "Cameras found", CONNECTION_TAB, IP_RW,
                       ISR_ATMOST1, 60, IPS_IDLE);

    IUFillText(&InfoT[0], "MODEL", "Model", "");
    IUFillText(&InfoT[1], "SERIAL", "Serial", "");
    IUFillText(&InfoT[2], "FIRMWARE", "Firmware", "");
    IUFillText(&InfoT[3], "CONNECTION", "Connection", "");
    IUFillText(&InfoT[4], "SENSOR", "Sensor", "");
    IUFillTextVector(&InfoTP, InfoT, 5, getDeviceName(), "KV_CAMERA_INFO", "Camera", IMAGE_INFO_TAB, IP_RO, 60, IPS_IDLE);
    IUFillLight(&AnsweringL[0], "ANSWERING", "Camera answers", IPS_IDLE);
    IUFillLightVector(&AnsweringLP, AnsweringL, 1, getDeviceName(), "KV_CAMERA_STATUS", "Camera", MAIN_CONTROL_TAB,
                      IPS_IDLE);

    IUFillSwitch(&CoolerS[0], "COOLER_ON", "On", ISS_OFF);
    IUFillSwitch(&CoolerS[1], "COOLER_OFF", "Off", ISS_ON);
    IUFillSwitchVector(&CoolerSP, CoolerS, 2, getDeviceName(), "CCD_COOLER", "Cooler", MAIN_CONTROL_TAB, IP_RW,
                       ISR_1OFMANY, 60, IPS_IDLE);
    IUFillNumber(&CoolerPowerN[0], "CCD_COOLER_VALUE", "Power (%)", "%.1f", 0, 100, 0, 0);
    IUFillNumberVector(&CoolerPowerNP, CoolerPowerN, 1, getDeviceName(), "CCD_COOLER_POWER", "Cooler power",
                       MAIN_CONTROL_TAB, IP_RO, 60, IPS_IDLE);
    IUFillNumber(&SetpointN[0], "SETPOINT", "Set-point now (C)", "%.2f", -100, 100, 0, 0);
    IUFillNumber(&SetpointN[1], "TARGET", "Target (C)", "%.2f", -100, 100, 0, 0);
    IUFillNumberVector(&SetpointNP, SetpointN, 2, getDeviceName(), "KV_COOLER_SETPOINT", "Set-point", MAIN_CONTROL_TAB,
                       IP_RO, 60, IPS_IDLE);

    IUFillSwitchVector(&ReadoutSP, nullptr, 0, getDeviceName(), "KV_READOUT_MODE", "Readout mode", MAIN_CONTROL_TAB,
                       IP_RW, ISR_1OFMANY, 60, IPS_IDLE);
    IUFillNumber(&GainN[0], "GAIN", "Gain", "%.0f", 0, 65535, 1, 0);
    IUFillNumber(&GainN[1], "GAIN_LOW", "Gain, second layer", "%.0f", 0, 65535, 1, 0);
    IUFillNumberVector(&GainNP, GainN, 1, getDeviceName(), "CCD_GAIN", "Gain", MAIN_CONTROL_TAB, IP_RW, 60, IPS_IDLE);

    IUFillSwitch(&FanS[0], "FAN_AUTO", "Automatic", ISS_ON);
    IUFillSwitch(&FanS[1], "FAN_MANUAL", "Manual", ISS_OFF);
    IUFillSwitchVector(&FanSP, FanS, 2, getDeviceName(), "KV_FAN", "Fan", MAIN_CONTROL_TAB, IP_RW, ISR_1OFMANY, 60,
                       IPS_IDLE);
    IUFillNumber(&FanSpeedN[0], "SPEED", "Speed (%)", "%.0f", 0, 100, 1, 100);
    IUFillNumberVector(&FanSpeedNP, FanSpeedN, 1, getDeviceName(), "KV_FAN_SPEED", "Fan speed", MAIN_CONTROL_TAB, IP_RW,
                       60, IPS_IDLE);

    addAuxControls();
    setDefaultPollingPeriod(c_pollMilliseconds);
    SetCCDCapability(CCD_CAN_ABORT | CCD_CAN_BIN | CCD_CAN_SUBFRAME | CCD_HAS_COOLER | CCD_HAS_SHUTTER |
                     CCD_HAS_ST4_PORT);
    setDriverInterface(getDriverInterface() | FILTER_INTERFACE);
    return true;
}

void KvapiCCD::ISGetProperties(const char* dev)
{
    INDI::CCD::ISGetProperties(dev);
    defineProperty(&CameraTP);
    defineProperty(&ScanSP);
    if (CamerasSP.nsp > 0)
        defineProperty(&CamerasSP);
    loadConfig(true, CameraTP.name);
}

bool KvapiCCD::updateProperties()
{
    INDI::CCD::updateProperties();
    if (isConnected()) {
        setupChip();
        defineProperty(&InfoTP);
        if (HasCooler()) {
            defineProperty(&CoolerSP);
            defineProperty(&CoolerPowerNP);
            defineProperty(&SetpointNP);
        }
        if (ReadoutSP.nsp > 0)
            defineProperty(&ReadoutSP);
        if (!m_gains[0].empty())
            defineProperty(&GainNP);
        if (m_hasFan) {
            defineProperty(&FanSP);
            defineProperty(&FanSpeedNP);
        }
        if (m_hasWheel)
            INDI::FilterInterface::updateProperties();
        // Defined last: a client that sees it has seen the others.
        defineProperty(&AnsweringLP);
        m_timer = SetTimer(getCurrentPollingPeriod());
    } else {
        deleteProperty(InfoTP.name);
        deleteProperty(AnsweringLP.name);
        deleteProperty(CoolerSP.name);
        deleteProperty(CoolerPowerNP.name);
        deleteProperty(SetpointNP.name);
        deleteProperty(ReadoutSP.name);
        deleteProperty(GainNP.name);
        deleteProperty(FanSP.name);
        deleteProperty(FanSpeedNP.name);
        if (m_hasWheel)
            INDI::FilterInterface::updateProperties();
    }
    return true;
}

kv::IGateway& KvapiCCD::gateway()
{
    if (!m_gateway)
        m_gateway = getGateway();
    return *m_gateway;
}

bool KvapiCCD::await(kv::IPromisePtr promise, std::string& error)
{
    if (!promise) {
        error = "the library returned no result";
        return false;
    }
    const bool ok = promise->wait() == kv::IPromise::Complete;
    if (!ok) {
        char text[512] = {};
        size_t length = sizeof text - 1;
        promise->getLastError(text, length);
        error = std::string(text, std::min(length, sizeof text - 1)).c_str();
        if (error.empty())
            error = promise->getAPIStatusCode() == kv::Success ? "no answer"
                                                                : kv::errors::getErrorString(promise->getAPIStatusCode());
    }
    promise->release();
    return ok;
}

std::vector<KvapiCCD::Found> KvapiCCD::discover(const std::string& address)
{
    kv::IGateway& g = gateway();
    std::vector<kv::ICameraPtr> cameras;
    if (!address.empty()) {
        const auto colon = address.find(':');
        const std::string ip = address.substr(0, colon);
        const int port = colon == std::string::npos ? c_port : std::atoi(address.c_str() + colon + 1);
        g.queryNetCamera(ip.c_str(), static_cast<size_t>(port));
        // Discovery registers every camera that answered; the one at the
        // address is the one asked for, taken by index so that the gateway
        // prepares it for use.
        const kv::ICameraPtr wanted = g.getNetCamera(ip.c_str(), static_cast<uint32_t>(port));
        for (size_t i = 0, n = wanted ? g.getNetCameraCount() : 0; i < n; ++i)
            if (g.getNetCamera(static_cast<uint32_t>(i)) == wanted)
                cameras.push_back(wanted);
    } else {
        g.queryUSBCameras();
        g.queryNetCameras();
        for (size_t i = 0, n = g.getUSBCameraCount(); i < n; ++i)
            if (kv::ICameraPtr c = g.getUSBCamera(static_cast<uint32_t>(i)))
                cameras.push_back(c);
        for (size_t i = 0, n = g.getNetCameraCount(); i < n; ++i)
            if (kv::ICameraPtr c = g.getNetCamera(static_cast<uint32_t>(i)))
                cameras.push_back(c);
    }
    std::vector<Found> found;
    for (kv::ICameraPtr c : cameras) {
        Found f;
        f.camera = c;
        f.serial = kvclient::cameraSerial(c);
        f.address = addressOf(c);
        f.label = kvclient::cameraModelName(c->getInfo().model) + " " + f.serial +
                  (f.address.empty() ? std::string(" (USB)") : " at " + f.address);
        found.push_back(f);
    }
    return found;
}

void KvapiCCD::listCameras(const std::vector<Found>& found)
{
    deleteProperty(CamerasSP.name);
    m_found = found;
    const size_t count = std::min(found.size(), sizeof CamerasS / sizeof CamerasS[0]);
    for (size_t i = 0; i < count; ++i) {
        const std::string name = "CAMERA_" + std::to_string(i);
        IUFillSwitch(&CamerasS[i], name.c_str(), found[i].label.c_str(), ISS_OFF);
    }
    CamerasSP.nsp = static_cast<int>(count);
    if (count > 0)
        defineProperty(&CamerasSP);
    LOGF_INFO("%zu camera%s found.", found.size(), found.size() == 1 ? "" : "s");
}

kv::ICameraPtr KvapiCCD::chooseCamera(std::string& error)
{
    const std::string address = CameraT[0].text ? CameraT[0].text : "";
    const std::string serial = CameraT[1].text ? CameraT[1].text : "";
    if (!address.empty()) {
        const std::string ip = address.substr(0, address.find(':'));
        in_addr parsed{};
        if (::inet_pton(AF_INET, ip.c_str(), &parsed) != 1) {
            error = "'" + address + "' is no IPv4 address (such as 192.168.0.50 or 192.168.0.50:6363)";
            return nullptr;
        }
    }
    const std::vector<Found> found = discover(address);
    if (found.empty()) {
        error = "No camera answered" + (address.empty() ? std::string(" on USB or the local networks") : " at " + address);
        return nullptr;
    }
    if (!serial.empty()) {
        const bool number = serial.find_first_not_of("0123456789") == std::string::npos;
        for (const auto& f : found) {
            if (number && std::to_string(f.camera->getInfo().serialNumber) == serial)
                return f.camera;
            // The serial text needs the sensors, which initialisation reads.
            if (!number && f.camera->initialize() && sameText(kvclient::cameraSerial(f.camera), serial))
                return f.camera;
        }
        error = "No camera with serial " + serial + " answered";
        return nullptr;
    }
    if (found.size() > 1) {
        listCameras(found);
        error = std::to_string(found.size()) + " cameras answered; choose one in KV_CAMERAS or give its address or serial";
        return nullptr;
    }
    return found.front().camera;
}

bool KvapiCCD::Connect()
{
    std::string error;
    kv::ICameraPtr camera = chooseCamera(error);
    if (!camera) {
        LOGF_ERROR("%s.", error.c_str());
        return false;
    }
    if (!camera->initialize()) {
        LOGF_ERROR("Camera %s did not initialise.", kvclient::cameraSerial(camera).c_str());
        return false;
    }
    kv::ISensorPtr sensor = camera->getSensor(0);
    if (!sensor) {
        LOG_ERROR("The camera reports no sensor.");
        return false;
    }
    m_camera = camera;
    m_sensor = sensor;
    m_lost = false;
    describeCamera();
    LOGF_INFO("Connected to %s %s.", kvclient::cameraModelName(camera->getInfo().model).c_str(),
              kvclient::cameraSerial(camera).c_str());
    return true;
}

void KvapiCCD::describeCamera()
{
    const kv::ISensor::Info info = m_sensor->getInfo();
    const kv::ICamera::Info identity = m_camera->getInfo();
    IUSaveText(&InfoT[0], kvclient::cameraModelName(identity.model).c_str());
    IUSaveText(&InfoT[1], kvclient::cameraSerial(m_camera).c_str());
    IUSaveText(&InfoT[2], std::to_string(identity.firmwareRevision).c_str());
    const std::string address = addressOf(m_camera);
    IUSaveText(&InfoT[3], address.empty() ? "USB" : address.c_str());
    char sensor[96];
    std::snprintf(sensor, sizeof sensor, "%u x %u pixels of %.2f x %.2f um", info.pixelsX, info.pixelsY,
                  static_cast<double>(info.pixelSizeX), static_cast<double>(info.pixelSizeY));
    IUSaveText(&InfoT[4], sensor);
    AnsweringL[0].s = IPS_OK;
    AnsweringLP.s = IPS_OK;

    // The capability table leaves the cooler and fan of some models out: the
    // cooler the library made, and a fan speed the sensor answers, say more.
    kv::ITECPtr tec = m_camera->getTEC();
    const bool cooler = tec != nullptr;
    std::string error;
    m_hasFan = await(m_sensor->querySetting(kv::ISensor::FanSpeed), error);
    kv::IFWPtr wheel = m_camera->getFW();
    m_hasWheel = wheel && wheel->getSlots() > 0;
    uint32_t abilities = CCD_CAN_ABORT | CCD_CAN_BIN | CCD_CAN_SUBFRAME;
    if (cooler)
        abilities |= CCD_HAS_COOLER;
    if (m_camera->getCapability(kv::ICamera::eSupportsGuidePort))
        abilities |= CCD_HAS_ST4_PORT;
    if (m_camera->getCapability(kv::ICamera::eSupportsShutter))
        abilities |= CCD_HAS_SHUTTER;
    if (info.filterType == kv::Color) {
        abilities |= CCD_HAS_BAYER;
        IUSaveText(&BayerT[2], "RGGB");
    }
    SetCCDCapability(abilities);
    if (m_hasWheel)
        setDriverInterface(getDriverInterface() | FILTER_INTERFACE);
    else
        setDriverInterface(getDriverInterface() & ~FILTER_INTERFACE);
    syncDriverInfo();

    if (await(m_camera->queryStatus(), error)) {
        TemperatureN[0].value = m_camera->getStatus().sensorTemperature;
        m_heatSink = m_camera->getStatus().heatSinkTemperature;
    }
    if (cooler) {
        if (info.minCoolerSetpoint < info.maxCoolerSetpoint) {
            TemperatureN[0].min = info.minCoolerSetpoint;
            TemperatureN[0].max = info.maxCoolerSetpoint;
        }
        m_coolerOn = tec->getEnabled();
        m_setpoint = tec->getSetpoint();
        SetpointN[0].value = SetpointN[1].value = m_setpoint;
        CoolerS[0].s = m_coolerOn ? ISS_ON : ISS_OFF;
        CoolerS[1].s = m_coolerOn ? ISS_OFF : ISS_ON;
        CoolerSP.s = IPS_OK;
        m_ramp.stop();
    }

    // Readout modes, by the names the sensor gives them.
    const auto modes = kvclient::readoutModes(m_sensor);
    ReadoutS.assign(modes.size(), ISwitch{});
    for (size_t i = 0; i < modes.size(); ++i)
        IUFillSwitch(&ReadoutS[i], ("MODE_" + std::to_string(i)).c_str(), modes[i].c_str(), i == 0 ? ISS_ON : ISS_OFF);
    ReadoutSP.sp = ReadoutS.data();
    ReadoutSP.nsp = static_cast<int>(ReadoutS.size());
    m_readoutMode = 0;

    const kv::ISensor::AdjustableGainMode gainModes[] = {kv::ISensor::eAdjustableADCGain0, kv::ISensor::eAdjustableADCGain1};
    const kv::ISensor::Setting gainSettings[] = {kv::ISensor::AnalogGain0, kv::ISensor::AnalogGain1};
    GainNP.nnp = 0;
    for (int i = 0; i < 2; ++i) {
        m_gains[i] = kvclient::adjustableGains(m_sensor, gainModes[i]);
        if (m_gains[i].empty() || GainNP.nnp != i)
            continue;
        await(m_sensor->querySetting(gainSettings[i]), error);
        GainN[i].min = m_gains[i].front();
        GainN[i].max = m_gains[i].back();
        GainN[i].value = m_sensor->getSetting(gainSettings[i]);
        GainNP.nnp = i + 1;
    }

    if (m_hasFan) {
        if (await(m_sensor->querySetting(kv::ISensor::AutoFanMode), error)) {
            const bool automatic = m_sensor->getSetting(kv::ISensor::AutoFanMode) != 0;
            FanS[0].s = automatic ? ISS_ON : ISS_OFF;
            FanS[1].s = automatic ? ISS_OFF : ISS_ON;
        }
        FanSpeedN[0].value = m_sensor->getSetting(kv::ISensor::FanSpeed);
    }

    if (m_hasWheel) {
        await(wheel->queryStatus(), error);
        FilterSlotN[0].min = 1;
        FilterSlotN[0].max = wheel->getSlots();
        CurrentFilter = wheel->getPosition() + 1;
        FilterSlotN[0].value = CurrentFilter;
        m_wheelMoving = false;
    }
}

void KvapiCCD::setupChip()
{
    // After the chip's properties are defined: these update them.
    const kv::ISensor::Info info = m_sensor->getInfo();
    SetCCDParams(static_cast<int>(info.pixelsX), static_cast<int>(info.pixelsY), 16, info.pixelSizeX, info.pixelSizeY);
    if (PrimaryCCD.getBinX() != 1 || PrimaryCCD.getBinY() != 1)
        PrimaryCCD.setBin(1, 1);
    PrimaryCCD.setMinMaxStep("CCD_BINNING", "HOR_BIN", 1, std::max<uint32_t>(info.maxBinX, 1), 1, true);
    PrimaryCCD.setMinMaxStep("CCD_BINNING", "VER_BIN", 1, std::max<uint32_t>(info.maxBinY, 1), 1, true);
    const double shortest = info.minExposureDuration > 0 ? info.minExposureDuration : 0.001;
    PrimaryCCD.setMinMaxStep("CCD_EXPOSURE", "CCD_EXPOSURE_VALUE", shortest, 3600, 1, true);
    m_window = kv::TSubframe{};
    m_window.width = static_cast<int32_t>(info.pixelsX);
    m_window.height = static_cast<int32_t>(info.pixelsY);
}

bool KvapiCCD::Disconnect()
{
    if (m_timer >= 0) {
        RemoveTimer(m_timer);
        m_timer = -1;
    }
    if (InExposure && m_sensor) {
        std::string error;
        await(m_sensor->abortExposure(), error);
    }
    InExposure = false;
    m_ramp.stop();
    m_camera = nullptr;
    m_sensor = nullptr;
    LOG_INFO("Disconnected.");
    return true;
}

bool KvapiCCD::ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n)
{
    if (dev && !strcmp(dev, getDeviceName())) {
        if (!strcmp(name, CameraTP.name)) {
            IUUpdateText(&CameraTP, texts, names, n);
            CameraTP.s = IPS_OK;
            IDSetText(&CameraTP, nullptr);
            saveConfig(true, CameraTP.name);
            return true;
        }
        if (FilterNameTP && !strcmp(name, FilterNameTP->name)) {
            INDI::FilterInterface::processText(dev, name, texts, names, n);
            return true;
        }
    }
    return INDI::CCD::ISNewText(dev, name, texts, names, n);
}

bool KvapiCCD::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n)
{
    if (dev && !strcmp(dev, getDeviceName())) {
        if (!strcmp(name, ScanSP.name)) {
            ScanSP.s = IPS_BUSY;
            IDSetSwitch(&ScanSP, nullptr);
            listCameras(discover(CameraT[0].text ? CameraT[0].text : ""));
            ScanS[0].s = ISS_OFF;
            ScanSP.s = IPS_OK;
            IDSetSwitch(&ScanSP, nullptr);
            return true;
        }
        if (!strcmp(name, CamerasSP.name)) {
            IUUpdateSwitch(&CamerasSP, states, names, n);
            const int chosen = IUFindOnSwitchIndex(&CamerasSP);
            if (chosen >= 0 && static_cast<size_t>(chosen) < m_found.size()) {
                const Found& f = m_found[static_cast<size_t>(chosen)];
                IUSaveText(&CameraT[0], f.address.c_str());
                IUSaveText(&CameraT[1], f.address.empty() ? f.serial.c_str() : "");
                IDSetText(&CameraTP, nullptr);
                saveConfig(true, CameraTP.name);
            }
            CamerasSP.s = IPS_OK;
            IDSetSwitch(&CamerasSP, nullptr);
            return true;
        }
        if (!strcmp(name, CoolerSP.name)) {
            IUUpdateSwitch(&CoolerSP, states, names, n);
            const bool on = CoolerS[0].s == ISS_ON;
            const auto now = SteadyClock::now();
            const double slope = TemperatureRampNP[RAMP_SLOPE].getValue();
            bool ok = true;
            if (on) {
                ok = SetTemperature(SetpointN[1].value) >= 0;
                TemperatureNP.s = ok ? IPS_BUSY : IPS_ALERT;
                IDSetNumber(&TemperatureNP, nullptr);
            } else if (m_coolerOn && slope > 0) {
                // Warm up at the ramp's rate to the heat sink, then switch off.
                m_ramp.start(m_setpoint, m_heatSink, slope, now);
                m_offWhenReached = true;
                LOGF_INFO("Warming to %.1f C at %.0f C per minute before the cooler goes off.", m_heatSink, slope);
                CoolerS[0].s = ISS_ON;
                CoolerS[1].s = ISS_OFF;
                CoolerSP.s = IPS_BUSY;
                IDSetSwitch(&CoolerSP, nullptr);
                return true;
            } else {
                m_ramp.stop();
                ok = applyCooler(false, m_setpoint);
            }
            CoolerSP.s = ok ? IPS_OK : IPS_ALERT;
            IDSetSwitch(&CoolerSP, nullptr);
            return true;
        }
        if (!strcmp(name, ReadoutSP.name) && m_sensor) {
            IUUpdateSwitch(&ReadoutSP, states, names, n);
            m_readoutMode = static_cast<uint32_t>(std::max(0, IUFindOnSwitchIndex(&ReadoutSP)));
            ReadoutSP.s = IPS_OK;
            IDSetSwitch(&ReadoutSP, nullptr);
            return true;
        }
        if (!strcmp(name, FanSP.name) && m_sensor) {
            IUUpdateSwitch(&FanSP, states, names, n);
            std::string error;
            const bool ok = await(m_sensor->setSetting(kv::ISensor::AutoFanMode, FanS[0].s == ISS_ON ? 1 : 0), error);
            if (!ok)
                LOGF_ERROR("Setting the fan failed: %s", error.c_str());
            FanSP.s = ok ? IPS_OK : IPS_ALERT;
            IDSetSwitch(&FanSP, nullptr);
            return true;
        }
    }
    return INDI::CCD::ISNewSwitch(dev, name, states, names, n);
}

bool KvapiCCD::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n)
{
    if (dev && !strcmp(dev, getDeviceName())) {
        if (!strcmp(name, FilterSlotNP.name)) {
            INDI::FilterInterface::processNumber(dev, name, values, names, n);
            return true;
        }
        // The set-point moves toward the target at the ramp's rate (TimerHit).
        if (!strcmp(name, TemperatureNP.name)) {
            if (values[0] < TemperatureN[0].min || values[0] > TemperatureN[0].max) {
                LOGF_ERROR("The cooler takes set-points from %.0f to %.0f C, not %.2f.", TemperatureN[0].min,
                           TemperatureN[0].max, values[0]);
                TemperatureNP.s = IPS_ALERT;
                IDSetNumber(&TemperatureNP, nullptr);
                return false;
            }
            const int rc = SetTemperature(values[0]);
            TemperatureNP.s = rc == 1 ? IPS_OK : rc == 0 ? IPS_BUSY : IPS_ALERT;
            IDSetNumber(&TemperatureNP, nullptr);
            return true;
        }
        if (TemperatureRampNP.isNameMatch(name)) {
            const bool done = INDI::CCD::ISNewNumber(dev, name, values, names, n);
            m_ramp.changeSlope(TemperatureRampNP[RAMP_SLOPE].getValue(), SteadyClock::now());
            return done;
        }
        if (!strcmp(name, GainNP.name) && m_sensor) {
            const kv::ISensor::Setting settings[] = {kv::ISensor::AnalogGain0, kv::ISensor::AnalogGain1};
            GainNP.s = IPS_OK;
            for (int i = 0; i < n; ++i) {
                const int layer = !strcmp(names[i], GainN[1].name) ? 1 : 0;
                const auto& allowed = m_gains[layer];
                if (allowed.empty())
                    continue;
                // The nearest gain the sensor takes.
                const int value = *std::min_element(allowed.begin(), allowed.end(), [&](int a, int b) {
                    return std::fabs(a - values[i]) < std::fabs(b - values[i]);
                });
                std::string error;
                if (!await(m_sensor->setSetting(settings[layer], value), error)) {
                    LOGF_ERROR("Setting the gain failed: %s", error.c_str());
                    GainNP.s = IPS_ALERT;
                    continue;
                }
                if (value != static_cast<int>(values[i]))
                    LOGF_INFO("The sensor takes the gain %d, the nearest to %.0f.", value, values[i]);
                GainN[layer].value = value;
            }
            IDSetNumber(&GainNP, nullptr);
            return true;
        }
        if (!strcmp(name, FanSpeedNP.name) && m_sensor) {
            std::string error;
            const int speed = static_cast<int>(std::lround(values[0]));
            const bool ok = await(m_sensor->setSetting(kv::ISensor::FanSpeed, speed), error);
            if (ok)
                FanSpeedN[0].value = speed;
            else
                LOGF_ERROR("Setting the fan speed failed: %s", error.c_str());
            FanSpeedNP.s = ok ? IPS_OK : IPS_ALERT;
            IDSetNumber(&FanSpeedNP, nullptr);
            return true;
        }
    }
    return INDI::CCD::ISNewNumber(dev, name, values, names, n);
}

int KvapiCCD::SetTemperature(double temperature)
{
    if (!m_camera || !m_camera->getTEC())
        return -1;
    const auto now = SteadyClock::now();
    // From the set-point in force, or from where the sensor is when the cooler is off.
    const double from = m_coolerOn ? m_setpoint : TemperatureN[0].value;
    m_ramp.start(from, temperature, TemperatureRampNP[RAMP_SLOPE].getValue(), now);
    m_offWhenReached = false;
    SetpointN[1].value = temperature;
    if (!applyCooler(true, m_ramp.setpointAt(now))) {
        m_ramp.stop();
        return -1;
    }
    if (m_ramp.slope() > 0)
        LOGF_INFO("Set-point moving to %.2f C at %.0f C per minute.", temperature, m_ramp.slope());
    return 0;
}

bool KvapiCCD::applyCooler(bool on, double setpoint)
{
    std::string error;
    if (!await(m_camera->getTEC()->setState(on, static_cast<float>(setpoint)), error)) {
        LOGF_ERROR("Setting the cooler failed: %s", error.c_str());
        return false;
    }
    m_coolerOn = on;
    m_setpoint = setpoint;
    SetpointN[0].value = setpoint;
    SetpointNP.s = m_ramp.active() ? IPS_BUSY : IPS_OK;
    IDSetNumber(&SetpointNP, nullptr);
    CoolerS[0].s = on ? ISS_ON : ISS_OFF;
    CoolerS[1].s = on ? ISS_OFF : ISS_ON;
    CoolerSP.s = IPS_OK;
    IDSetSwitch(&CoolerSP, nullptr);
    return true;
}

void KvapiCCD::TimerHit()
{
    if (!isConnected() || !m_camera)
        return;
    std::string error;
    if (!await(m_camera->queryStatus(), error)) {
        cameraLost(error);
    } else {
        if (m_lost)
            cameraBack();
        const kv::ICamera::Status status = m_camera->getStatus();
        if (HasCooler())
            pollCooler(status);
        pollGuide(status);
        pollWheel();
        pollExposure(status);
    }
    m_timer = SetTimer(getCurrentPollingPeriod());
}

void KvapiCCD::cameraLost(const std::string& reason)
{
    if (m_lost)
        return;
    m_lost = true;
    LOGF_ERROR("The camera stopped answering: %s", reason.c_str());
    AnsweringL[0].s = IPS_ALERT;
    AnsweringLP.s = IPS_ALERT;
    IDSetLight(&AnsweringLP, "The camera stopped answering");
    if (InExposure) {
        InExposure = false;
        PrimaryCCD.setExposureFailed();
    }
    TemperatureNP.s = IPS_ALERT;
    IDSetNumber(&TemperatureNP, nullptr);
}

void KvapiCCD::cameraBack()
{
    m_lost = false;
    LOG_INFO("The camera answers again.");
    AnsweringL[0].s = IPS_OK;
    AnsweringLP.s = IPS_OK;
    IDSetLight(&AnsweringLP, nullptr);
    TemperatureNP.s = m_ramp.active() ? IPS_BUSY : IPS_IDLE;
}

void KvapiCCD::pollCooler(const kv::ICamera::Status& status)
{
    TemperatureN[0].value = status.sensorTemperature;
    CoolerPowerN[0].value = status.coolerPower;
    m_heatSink = status.heatSinkTemperature;
    if (m_ramp.active()) {
        const auto now = SteadyClock::now();
        const double setpoint = m_ramp.setpointAt(now);
        if (std::fabs(setpoint - m_setpoint) >= 0.05 || (setpoint == m_ramp.target() && m_setpoint != setpoint))
            applyCooler(true, setpoint);
        if (m_ramp.reached(now)) {
            if (m_offWhenReached) {
                m_ramp.stop();
                m_offWhenReached = false;
                applyCooler(false, setpoint);
                TemperatureNP.s = IPS_IDLE;
            } else if (std::fabs(status.sensorTemperature - m_ramp.target()) <=
                       std::max(0.1, TemperatureRampNP[RAMP_THRESHOLD].getValue())) {
                m_ramp.stop();
                TemperatureNP.s = IPS_OK;
                SetpointNP.s = IPS_OK;
                IDSetNumber(&SetpointNP, nullptr);
            }
        }
    }
    IDSetNumber(&TemperatureNP, nullptr);
    CoolerPowerNP.s = m_coolerOn ? IPS_BUSY : IPS_IDLE;
    IDSetNumber(&CoolerPowerNP, nullptr);
}

void KvapiCCD::pollGuide(const kv::ICamera::Status& status)
{
    const uint32_t busy[2] = {kv::PulseGuideStatus::c_xBusy, kv::PulseGuideStatus::c_yBusy};
    for (int axis = 0; axis < 2; ++axis) {
        Pulse& p = m_pulses[axis];
        if (!p.active || secondsSince(p.start) * 1000.0 < p.milliseconds || (status.pulseGuideStatus & busy[axis]))
            continue;
        p.active = false;
        GuideComplete(axis == 0 ? AXIS_RA : AXIS_DE);
    }
}

IPState KvapiCCD::pulse(kv::EPulseGuideDirection direction, uint32_t ms, INDI_EQ_AXIS axis)
{
    if (!m_camera)
        return IPS_ALERT;
    std::string error;
    if (!await(m_camera->pulseGuide(direction, ms, false), error)) {
        LOGF_ERROR("The guide pulse failed: %s", error.c_str());
        return IPS_ALERT;
    }
    Pulse& p = m_pulses[axis == AXIS_RA ? 0 : 1];
    p.active = true;
    p.milliseconds = ms;
    p.start = SteadyClock::now();
    return IPS_BUSY;
}

IPState KvapiCCD::GuideNorth(uint32_t ms)
{
    return pulse(kv::North, ms, AXIS_DE);
}

IPState KvapiCCD::GuideSouth(uint32_t ms)
{
    return pulse(kv::South, ms, AXIS_DE);
}

IPState KvapiCCD::GuideEast(uint32_t ms)
{
    return pulse(kv::East, ms, AXIS_RA);
}

IPState KvapiCCD::GuideWest(uint32_t ms)
{
    return pulse(kv::West, ms, AXIS_RA);
}

bool KvapiCCD::SelectFilter(int position)
{
    kv::IFWPtr wheel = m_camera ? m_camera->getFW() : nullptr;
    if (!wheel)
        return false;
    std::string error;
    if (!await(wheel->setPosition(position - 1), error)) {
        LOGF_ERROR("Moving the filter wheel failed: %s", error.c_str());
        return false;
    }
    m_wheelTarget = position;
    m_wheelMoving = true;
    return true;
}

int KvapiCCD::QueryFilter()
{
    kv::IFWPtr wheel = m_camera ? m_camera->getFW() : nullptr;
    std::string error;
    if (!wheel || !await(wheel->queryStatus(), error))
        return -1;
    return wheel->getPosition() + 1;
}

void KvapiCCD::pollWheel()
{
    kv::IFWPtr wheel = m_camera->getFW();
    if (!m_wheelMoving || !wheel)
        return;
    std::string error;
    if (!await(wheel->queryStatus(), error))
        return;
    if (wheel->getStatus() == kv::IFW::FWError) {
        m_wheelMoving = false;
        LOG_ERROR("The filter wheel reports an error.");
        FilterSlotNP.s = IPS_ALERT;
        IDSetNumber(&FilterSlotNP, nullptr);
    } else if (wheel->getStatus() == kv::IFW::FWIdle && wheel->getPosition() + 1 == m_wheelTarget) {
        m_wheelMoving = false;
        SelectFilterDone(m_wheelTarget);
    }
}

bool KvapiCCD::applySubframe(int x, int y, int w, int h, int binX, int binY)
{
    if (!m_sensor)
        return false;
    // The library counts the window in binned pixels.
    kv::TSubframe s;
    s.left = x / binX;
    s.top = y / binY;
    s.width = w / binX;
    s.height = h / binY;
    s.binX = binX;
    s.binY = binY;
    if (s.width <= 0 || s.height <= 0) {
        LOGF_ERROR("A window of %d x %d pixels holds no pixel binned %d x %d.", w, h, binX, binY);
        return false;
    }
    std::string error;
    if (!await(m_sensor->setSubframe(s), error)) {
        LOGF_ERROR("The camera refused the subframe (%d, %d) %d x %d binned %d x %d: %s", x, y, w, h, binX, binY,
                   error.c_str());
        return false;
    }
    m_window = s;
    return true;
}

bool KvapiCCD::UpdateCCDFrame(int x, int y, int w, int h)
{
    if (x + w > PrimaryCCD.getXRes() || y + h > PrimaryCCD.getYRes()) {
        LOGF_ERROR("The window (%d, %d) %d x %d reaches past the sensor's %d x %d pixels.", x, y, w, h,
                   PrimaryCCD.getXRes(), PrimaryCCD.getYRes());
        return false;
    }
    if (!applySubframe(x, y, w, h, PrimaryCCD.getBinX(), PrimaryCCD.getBinY()))
        return false;
    PrimaryCCD.setFrame(x, y, w, h);
    return true;
}

bool KvapiCCD::UpdateCCDBin(int hor, int ver)
{
    if (!applySubframe(PrimaryCCD.getSubX(), PrimaryCCD.getSubY(), PrimaryCCD.getSubW(), PrimaryCCD.getSubH(), hor, ver))
        return false;
    PrimaryCCD.setBin(hor, ver);
    return true;
}

bool KvapiCCD::StartExposure(float duration)
{
    if (!m_sensor || m_lost) {
        LOG_ERROR("The camera does not answer.");
        return false;
    }
    // Sensors that cut the window on the host keep it in the library of this
    // process: it is set again before every exposure.
    if (!applySubframe(PrimaryCCD.getSubX(), PrimaryCCD.getSubY(), PrimaryCCD.getSubW(), PrimaryCCD.getSubH(),
                       PrimaryCCD.getBinX(), PrimaryCCD.getBinY()))
        return false;
    kv::TExposureOptions options;
    options.duration = duration;
    options.readoutMode = m_readoutMode;
    const INDI::CCDChip::CCD_FRAME frame = PrimaryCCD.getFrameType();
    options.isLightFrame = frame == INDI::CCDChip::LIGHT_FRAME || frame == INDI::CCDChip::FLAT_FRAME;
    std::string error;
    if (!await(m_sensor->startExposure(options), error)) {
        LOGF_ERROR("Starting the exposure failed: %s", error.c_str());
        return false;
    }
    PrimaryCCD.setExposureDuration(duration);
    m_exposureDuration = duration;
    m_exposureStart = SteadyClock::now();
    m_exposureStarted = std::chrono::system_clock::now();
    InExposure = true;
    return true;
}

bool KvapiCCD::AbortExposure()
{
    if (!m_sensor)
        return false;
    std::string error;
    const bool ok = await(m_sensor->abortExposure(), error);
    if (!ok)
        LOGF_ERROR("Aborting the exposure failed: %s", error.c_str());
    InExposure = false;
    return ok;
}

void KvapiCCD::pollExposure(const kv::ICamera::Status& status)
{
    if (!InExposure)
        return;
    const double elapsed = secondsSince(m_exposureStart);
    PrimaryCCD.setExposureLeft(std::max(0.0, m_exposureDuration - elapsed));
    if (status.mainSensorState == kv::ISensor::ReadyToDownload) {
        finishExposure();
    } else if (status.mainSensorState == kv::ISensor::Idle && elapsed > m_exposureDuration + 10.0) {
        InExposure = false;
        LOG_ERROR("The camera ended the exposure without an image.");
        PrimaryCCD.setExposureFailed();
    }
}

std::string KvapiCCD::frameLabel() const
{
    switch (PrimaryCCD.getFrameType()) {
    case INDI::CCDChip::BIAS_FRAME:
        return "Bias";
    case INDI::CCDChip::DARK_FRAME:
        return "Dark";
    case INDI::CCDChip::FLAT_FRAME:
        return "Flat";
    default:
        return "Light";
    }
}

void KvapiCCD::finishExposure()
{
    InExposure = false;
    std::string error;
    if (!await(m_sensor->startDownload(), error) || !m_sensor->getImage()) {
        LOGF_ERROR("Downloading the image failed: %s", error.empty() ? "the sensor holds no image" : error.c_str());
        PrimaryCCD.setExposureFailed();
        return;
    }
    kv::IImagePtr image = m_sensor->getImage();
    try {
        const kvcapture::ImagePlanes planes = kvcapture::ImagePlanes::of(image);
        kvcapture::Observation observation;
        observation.frame = frameLabel();
        if (m_hasWheel) {
            const int slot = static_cast<int>(FilterSlotN[0].value);
            if (FilterNameTP && slot >= 1 && slot <= FilterNameTP->ntp && FilterNameTP->tp[slot - 1].text &&
                *FilterNameTP->tp[slot - 1].text)
                observation.filter = FilterNameTP->tp[slot - 1].text;
            else
                observation.filter = std::to_string(slot);
        }
        observation.readoutMode = m_readoutMode;
        observation.window = m_window;
        observation.started = m_exposureStarted;
        kvcapture::FitsHeader header = kvcapture::FitsHeader::describe(m_camera, m_sensor, image, observation);
        addIndiKeywords(header, planes);
        std::vector<unsigned char> bytes = kvcapture::FitsWriter::encode(planes, header);
        const bool send = UploadS[UPLOAD_CLIENT].s == ISS_ON || UploadS[UPLOAD_BOTH].s == ISS_ON;
        const bool save = UploadS[UPLOAD_LOCAL].s == ISS_ON || UploadS[UPLOAD_BOTH].s == ISS_ON;
        if (save)
            saveImage(bytes);
        if (send)
            sendImage(bytes);
        LOGF_INFO("Image of %u x %u pixels%s sent (%zu bytes).", planes.width, planes.height,
                  planes.layers > 1 ? (" in " + std::to_string(planes.layers) + " layers").c_str() : "", bytes.size());
    } catch (const std::exception& e) {
        LOGF_ERROR("The image could not be made into a FITS file: %s", e.what());
        PrimaryCCD.setExposureFailed();
        return;
    }
    PrimaryCCD.setExposureComplete();
}

void KvapiCCD::addIndiKeywords(kvcapture::FitsHeader& header, const kvcapture::ImagePlanes& planes)
{
    // INDI writes its keywords into an open FITS file of the chip; a file of
    // one pixel takes them, and those the camera's header lacks join it.
    std::unique_lock<std::mutex> guard(ccdBufferLock);
    const size_t chipPixels = static_cast<size_t>(PrimaryCCD.getSubW() / std::max(PrimaryCCD.getBinX(), 1)) *
                              static_cast<size_t>(PrimaryCCD.getSubH() / std::max(PrimaryCCD.getBinY(), 1));
    const size_t pixels = std::max(chipPixels, planes.planeSize());
    // INDI reads the chip's frame buffer for its statistics: it holds the first layer.
    PrimaryCCD.setFrameBufferSize(static_cast<uint32_t>(pixels * 2));
    std::memset(PrimaryCCD.getFrameBuffer(), 0, pixels * 2);
    std::memcpy(PrimaryCCD.getFrameBuffer(), planes.plane(0), planes.planeSize() * 2);
    exposureDuration = header.layers.empty() ? 0.0 : header.layers[0].exposure;
    std::snprintf(exposureStartTime, sizeof exposureStartTime, "%s", header.dateObs.substr(0, 19).c_str());
    int status = 0;
    if (!PrimaryCCD.openFITSFile(2880 * 4, status))
        return;
    fitsfile* file = *PrimaryCCD.fitsFilePointer();
    long axes[2] = {1, 1};
    fits_create_img(file, USHORT_IMG, 2, axes, &status);
    if (status == 0) {
        INDI::CCD::addFITSKeywords(&PrimaryCCD);
        kvindi::HeaderMerge::add(header, kvindi::HeaderMerge::read(file));
    }
    PrimaryCCD.closeFITSFile();
}

void KvapiCCD::sendImage(std::vector<unsigned char>& bytes)
{
    IBLOBVectorProperty* blob = getProperty("CCD1").getBLOB();
    if (!blob || blob->nbp < 1)
        return;
    IBLOB& b = blob->bp[0];
    b.blob = bytes.data();
    b.bloblen = static_cast<int>(bytes.size());
    b.size = static_cast<int>(bytes.size());
    std::snprintf(b.format, sizeof b.format, ".fits");
    blob->s = IPS_OK;
    IDSetBLOB(blob, nullptr);
    b.blob = nullptr;
    b.bloblen = 0;
}

void KvapiCCD::saveImage(const std::vector<unsigned char>& bytes)
{
    // The client's prefix numbers its files where it says XXX.
    std::string prefix = UploadSettingsT[UPLOAD_PREFIX].text ? UploadSettingsT[UPLOAD_PREFIX].text : "IMAGE_XXX";
    std::string escaped;
    for (const char c : prefix)
        escaped += c == '{' ? "{{" : c == '}' ? "}}" : std::string(1, c);
    const auto counter = escaped.find("XXX");
    if (counter != std::string::npos)
        escaped.replace(counter, 3, "{n:3}");
    const std::string folder = UploadSettingsT[UPLOAD_DIR].text ? UploadSettingsT[UPLOAD_DIR].text : ".";
    kvcapture::FileNamePattern pattern(folder + "/" + escaped + ".fits");
    unsigned n = 1;
    std::string path;
    do
        path = pattern.nextFree(n, {}, std::chrono::system_clock::now());
    while (!kvcapture::AtomicFile::writeFile(path, bytes.data(), bytes.size()) && ++n < 100000);
    IUSaveText(&FileNameT[0], path.c_str());
    FileNameTP.s = IPS_OK;
    IDSetText(&FileNameTP, nullptr);
    LOGF_INFO("Image saved to %s", path.c_str());
}

bool KvapiCCD::saveConfigItems(FILE* fp)
{
    INDI::CCD::saveConfigItems(fp);
    IUSaveConfigText(fp, &CameraTP);
    if (FilterNameTP)
        INDI::FilterInterface::saveConfigItems(fp);
    return true;
}
