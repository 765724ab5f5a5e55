#include "KvapiCCD.h"

#include "FitsCompression.h"
#include "HeaderMerge.h"

#include "capture/AtomicFile.h"
#include "capture/FileNamePattern.h"
#include "capture/FitsWriter.h"
#include "capture/ImagePlanes.h"
#include "client/Address.h"
#include "client/Await.h"
#include "client/CameraFacts.h"
#include "client/CameraFinder.h"
#include "client/Text.h"

#include <kvapi/kvapi_cooler.h>
#include <kvapi/kvapi_factory.h>

#include <eventloop.h>
#include <lilxml.h>
#include <stream/streammanager.h>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The one device of this driver; libindidriver finds it through its constructor.
std::unique_ptr<KvapiCCD> s_device(new KvapiCCD());

constexpr uint32_t c_pollMilliseconds = 500;
// A polling period of 0 would have the driver ask the camera without pause.
constexpr uint32_t c_shortestPoll = 100;
// How often the camera is asked whether the image is ready once the exposure time is over.
constexpr auto c_readoutPoll = std::chrono::milliseconds(100);
// How long a camera back at Idle may take to show the image before the exposure counts as lost.
constexpr double c_readoutGrace = 10.0;
// How often a waiting exposure looks whether the library noticed a reboot (no exchange).
constexpr auto c_rebootCheck = std::chrono::milliseconds(250);
// Status reads that find a wheel set again after a reboot idle at another slot before it counts as staying there.
constexpr int c_wheelReturnReads = 20;
// How long the video waits for a frame before it looks whether it was stopped.
constexpr uint32_t c_videoWaitMilliseconds = 250;
// Downloads in a row that fail before the video gives up.
constexpr uint32_t c_videoFailures = 5;

using SteadyClock = std::chrono::steady_clock;
using kvclient::secondsSince;

// "IP:PORT" of a network camera, empty for one on USB.
std::string addressOf(kv::ICameraPtr camera)
{
    return kvclient::networkAddress(kvclient::connectionInfo(camera));
}

// What KV_CAMERA names; throws std::invalid_argument for an address that is none.
kvclient::CameraChoice choiceOf(const char* address, const char* serial)
{
    kvclient::CameraChoice choice;
    if (address && *address)
        choice.address = kvclient::parseCameraAddress(address);
    choice.serial = serial ? serial : "";
    return choice;
}

// indiserver and service managers stop a driver with SIGTERM, a terminal
// with SIGINT. Both arrive through a descriptor on the event loop, which
// leaves through exit(): the device's destructor then aborts a running
// exposure, which the default action would leave running in the camera.
void onStopSignal(int fd, void*)
{
    signalfd_siginfo signal{};
    if (::read(fd, &signal, sizeof signal) != static_cast<ssize_t>(sizeof signal))
        return;
    std::exit(0);
}

void takeStopSignals()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Before any thread exists: every thread started later inherits the mask.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    const int fd = ::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd >= 0)
        IEAddCallback(fd, onStopSignal, nullptr);
}

void copyName(char* to, size_t room, const std::string& from)
{
    std::snprintf(to, room, "%s", from.c_str());
}

} // namespace

KvapiCCD::KvapiCCD() : FilterInterface(this)
{
    setVersion(1, 1);
    takeStopSignals();
    IEAddCallback(m_loop.fd(), [](int, void* self) { static_cast<KvapiCCD*>(self)->m_loop.runPending(); }, this);
    m_control = std::make_unique<kvindi::Worker>("kvindi control");
    m_exposure = std::make_unique<kvindi::Worker>("kvindi exposure");
}

KvapiCCD::~KvapiCCD()
{
    // A running exposure is aborted in the camera, a video stopped; the
    // workers finish what they run before the gateway, and the cameras with
    // it, go.
    cancelExposure();
    StopStreaming();
    m_exposure.reset();
    m_control.reset();
    if (m_camera)
        kv::setPresenceCallback(m_camera, nullptr, nullptr);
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

    // INDI names its simulators as the devices to snoop on: this driver
    // snoops only on what the client names (or the configuration kept).
    for (int i = 0; i < ActiveDeviceTP.ntp; ++i) {
        char saved[MAXINDIDEVICE] = {};
        if (IUGetConfigText(getDeviceName(), ActiveDeviceTP.name, ActiveDeviceT[i].name, saved, MAXINDIDEVICE) != 0)
            IUSaveText(&ActiveDeviceT[i], "");
    }
    copyName(EqNP.device, sizeof EqNP.device, ActiveDeviceT[ACTIVE_TELESCOPE].text);
    copyName(J2000EqNP.device, sizeof J2000EqNP.device, ActiveDeviceT[ACTIVE_TELESCOPE].text);
    // The images are FITS files, whatever an older configuration says.
    EncodeFormatSP.reset();
    EncodeFormatSP[FORMAT_FITS].setState(ISS_ON);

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
    IUFillText(&CoolerStateT[0], "STATE", "State", "unknown");
    IUFillText(&CoolerStateT[1], "SETPOINT", "Set-point", "unknown");
    IUFillTextVector(&CoolerStateTP, CoolerStateT, 2, getDeviceName(), "KV_COOLER_STATE", "Cooler", MAIN_CONTROL_TAB,
                     IP_RO, 60, IPS_IDLE);
    IUFillNumber(&SetpointN[0], "SETPOINT", "Set-point now (C)", "%.2f", -100, 100, 0, 0);
    IUFillNumber(&SetpointN[1], "TARGET", "Target (C)", "%.2f", -100, 100, 0, 0);
    IUFillNumberVector(&SetpointNP, SetpointN, 2, getDeviceName(), "KV_COOLER_SETPOINT", "Set-point", MAIN_CONTROL_TAB,
                       IP_RO, 60, IPS_IDLE);

    IUFillSwitchVector(&ReadoutSP, nullptr, 0, getDeviceName(), "KV_READOUT_MODE", "Readout mode", MAIN_CONTROL_TAB,
                       IP_RW, ISR_1OFMANY, 60, IPS_IDLE);
    IUFillNumber(&GainN[0], "GAIN", "Gain", "%.0f", 0, 65535, 1, 0);
    IUFillNumberVector(&GainNP, GainN, 1, getDeviceName(), "CCD_GAIN", "Gain", MAIN_CONTROL_TAB, IP_RW, 60, IPS_IDLE);
    IUFillNumber(&SecondGainN[0], "GAIN_LOW", "Gain, second layer", "%.0f", 0, 65535, 1, 0);
    IUFillNumberVector(&SecondGainNP, SecondGainN, 1, getDeviceName(), "KV_GAIN_LOW", "Second gain", MAIN_CONTROL_TAB,
                       IP_RW, 60, IPS_IDLE);
    IUFillNumber(&OffsetN[0], "OFFSET", "Offset", "%.0f", -255, 255, 1, 0);
    IUFillNumberVector(&OffsetNP, OffsetN, 1, getDeviceName(), "CCD_OFFSET", "Offset", MAIN_CONTROL_TAB, IP_RW, 60,
                       IPS_IDLE);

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
                     CCD_HAS_ST4_PORT | CCD_HAS_STREAMING);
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
            defineProperty(&CoolerStateTP);
            // The set-point shows once it is known: the camera said it, or this driver set it.
            if (m_setpointKnown)
                defineProperty(&SetpointNP);
        }
        if (ReadoutSP.nsp > 0)
            defineProperty(&ReadoutSP);
        if (!m_gains[0].empty())
            defineProperty(&GainNP);
        if (!m_gains[0].empty() && !m_gains[1].empty())
            defineProperty(&SecondGainNP);
        if (m_hasOffset)
            defineProperty(&OffsetNP);
        if (m_hasFan) {
            defineProperty(&FanSP);
            defineProperty(&FanSpeedNP);
        }
        if (m_hasWheel)
            INDI::FilterInterface::updateProperties();
        // Defined last: a client that sees it has seen the others.
        defineProperty(&AnsweringLP);
        m_timer = SetTimer(pollPeriod());
    } else {
        deleteProperty(InfoTP.name);
        deleteProperty(AnsweringLP.name);
        deleteProperty(CoolerSP.name);
        deleteProperty(CoolerPowerNP.name);
        deleteProperty(CoolerStateTP.name);
        deleteProperty(SetpointNP.name);
        deleteProperty(ReadoutSP.name);
        deleteProperty(GainNP.name);
        deleteProperty(SecondGainNP.name);
        deleteProperty(OffsetNP.name);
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

std::vector<KvapiCCD::Found> KvapiCCD::discover(const kvclient::CameraChoice& choice)
{
    std::vector<Found> found;
    for (const kvclient::FoundCamera& camera : kvclient::findCameras(gateway(), choice)) {
        Found f;
        f.camera = camera;
        f.serial = kvclient::cameraSerial(camera.camera);
        f.label = kvclient::cameraModelName(camera.camera->getInfo().model) + " " + f.serial +
                  (camera.address.empty() ? std::string(" (USB)") : " at " + camera.address);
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
}

kv::ICameraPtr KvapiCCD::chooseCamera(std::string& error)
{
    try {
        const kvclient::CameraChoice choice = choiceOf(CameraT[0].text, CameraT[1].text);
        const std::vector<Found> found = discover(choice);
        std::vector<kvclient::FoundCamera> cameras;
        for (const Found& f : found)
            cameras.push_back(f.camera);
        try {
            return kvclient::chooseCamera(cameras, choice).camera;
        } catch (const kvclient::ChoiceError& e) {
            error = e.what();
            if (e.kind() == kvclient::ChoiceError::SeveralAnswered) {
                listCameras(found);
                error += " in KV_CAMERAS or give its address or serial";
            }
        }
    } catch (const std::invalid_argument& e) {
        error = e.what();
    }
    return nullptr;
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
    ++m_epoch;
    m_camera = camera;
    m_sensor = sensor;
    m_lost = false;
    m_statusPending = false;
    m_coolerPending = 0;
    for (auto& p : m_pulses)
        p.active = false;
    // Away, back, rebooted: heard on the thread that talked to the camera, shown on the loop.
    m_presence = std::make_unique<PresenceContext>(PresenceContext{this, m_epoch});
    kv::setPresenceCallback(camera, &KvapiCCD::presenceHeard, m_presence.get());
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

    // The capability table leaves the fan of some models out: a fan speed the
    // sensor answers says more.
    kv::TCoolerState coolerState;
    const bool cooler = kv::getCoolerState(m_camera, coolerState) && coolerState.present;
    m_hasFan = kvclient::settle(m_sensor->querySetting(kv::ISensor::FanSpeed)).ok;
    kv::IFWPtr wheel = m_camera->getFW();
    m_hasWheel = wheel && wheel->getSlots() > 0;
    uint32_t abilities = CCD_CAN_ABORT | CCD_CAN_BIN | CCD_CAN_SUBFRAME | CCD_HAS_STREAMING;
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

    // The pixels as the camera gives them: 16 bits, mono or a Bayer mosaic.
    // The stream manager records them so and sends them to clients in 8 bits.
    Streamer->setPixelFormat(info.filterType == kv::Color ? INDI_BAYER_RGGB : INDI_MONO, 16);
    CaptureFormatSP.resize(0);
    m_CaptureFormats.clear();
    if (info.filterType == kv::Color)
        addCaptureFormat({"INDI_RAW", "RAW 16", 16, true});
    else
        addCaptureFormat({"INDI_MONO", "Mono", 16, true});
    if (CaptureFormatSP.findOnSwitchIndex() < 0)
        CaptureFormatSP[0].setState(ISS_ON);

    const bool answered = kvclient::settle(m_camera->queryStatus()).ok;
    if (answered) {
        TemperatureN[0].value = m_camera->getStatus().sensorTemperature;
        m_heatSink = m_camera->getStatus().heatSinkTemperature;
        CoolerPowerN[0].value = m_camera->getStatus().coolerPower;
    }
    if (cooler) {
        if (info.minCoolerSetpoint < info.maxCoolerSetpoint) {
            TemperatureN[0].min = info.minCoolerSetpoint;
            TemperatureN[0].max = info.maxCoolerSetpoint;
        }
        kv::getCoolerState(m_camera, coolerState);
        describeCooler(coolerState);
    }

    // Readout modes, by the names the sensor gives them.
    const auto modes = kvclient::readoutModes(m_sensor);
    ReadoutS.assign(modes.size(), ISwitch{});
    for (size_t i = 0; i < modes.size(); ++i)
        IUFillSwitch(&ReadoutS[i], ("MODE_" + std::to_string(i)).c_str(), modes[i].c_str(), i == 0 ? ISS_ON : ISS_OFF);
    ReadoutSP.sp = ReadoutS.data();
    ReadoutSP.nsp = static_cast<int>(ReadoutS.size());
    m_readoutMode = 0;

    describeGains();
    describeOffset();

    if (m_hasFan) {
        if (kvclient::settle(m_sensor->querySetting(kv::ISensor::AutoFanMode))) {
            const bool automatic = m_sensor->getSetting(kv::ISensor::AutoFanMode) != 0;
            FanS[0].s = automatic ? ISS_ON : ISS_OFF;
            FanS[1].s = automatic ? ISS_OFF : ISS_ON;
        }
        FanSpeedN[0].value = m_sensor->getSetting(kv::ISensor::FanSpeed);
    }

    if (m_hasWheel) {
        kvclient::settle(wheel->queryStatus());
        FilterSlotN[0].min = 1;
        FilterSlotN[0].max = wheel->getSlots();
        CurrentFilter = wheel->getPosition() + 1;
        FilterSlotN[0].value = CurrentFilter;
        m_wheelTarget = CurrentFilter;
        m_wheelMoving = false;
        m_wheelReturning = 0;
    }
}

void KvapiCCD::describeCooler(const kv::TCoolerState& cooler)
{
    // The cooler as the camera runs it, where its firmware says so (or as
    // this process last set it); where it does not, its state and set-point
    // show as unknown until this driver sets them.
    m_ramp.stop();
    m_offWhenReached = false;
    m_coolerKnown = cooler.state != kv::CoolerStateUnknown;
    m_coolerOn = cooler.state == kv::CoolerOn;
    m_setpointKnown = m_coolerOn;
    m_setpoint = m_coolerOn ? cooler.setpoint : 0.0;
    SetpointN[0].value = SetpointN[1].value = m_setpoint;
    SetpointNP.s = IPS_OK;
    CoolerS[0].s = m_coolerKnown && m_coolerOn ? ISS_ON : ISS_OFF;
    CoolerS[1].s = m_coolerKnown && !m_coolerOn ? ISS_ON : ISS_OFF;
    CoolerSP.s = m_coolerKnown ? IPS_OK : IPS_IDLE;
    showCoolerState();
    if (!m_coolerKnown)
        LOG_INFO("The camera does not say whether its cooler is on: its state and set-point are unknown until set.");
}

void KvapiCCD::showCoolerState()
{
    char setpoint[32] = "unknown";
    if (m_setpointKnown)
        std::snprintf(setpoint, sizeof setpoint, "%.2f C", m_setpoint);
    IUSaveText(&CoolerStateT[0], m_coolerKnown ? (m_coolerOn ? "On" : "Off") : "unknown");
    IUSaveText(&CoolerStateT[1], m_coolerOn || !m_coolerKnown ? setpoint : "-");
    CoolerStateTP.s = m_coolerKnown ? IPS_OK : IPS_IDLE;
}

void KvapiCCD::describeGains()
{
    // CCD_GAIN holds the first gain, as INDI's clients expect; a sensor with
    // a second one (the other layer of a dual-gain readout) shows it apart.
    const kv::ISensor::AdjustableGainMode modes[] = {kv::ISensor::eAdjustableADCGain0, kv::ISensor::eAdjustableADCGain1};
    const kv::ISensor::Setting settings[] = {kv::ISensor::AnalogGain0, kv::ISensor::AnalogGain1};
    INumber* elements[] = {&GainN[0], &SecondGainN[0]};
    std::string error;
    for (int i = 0; i < 2; ++i) {
        m_gains[i] = kvclient::adjustableGains(m_sensor, modes[i]);
        if (m_gains[i].empty())
            continue;
        kvclient::settle(m_sensor->querySetting(settings[i]));
        elements[i]->min = m_gains[i].front();
        elements[i]->max = m_gains[i].back();
        elements[i]->value = m_sensor->getSetting(settings[i]);
    }
}

void KvapiCCD::describeOffset()
{
    // The offset of a sensor whose camera has one: its channels' ADC
    // offsets, moved together (each keeps its distance from the first).
    m_hasOffset = false;
    if (!m_camera->getCapability(kv::ICamera::eSupportsSensorGainOffset) ||
        !dynamic_cast<kv::Factory::IFactorySensor*>(m_sensor))
        return;
    if (!kvclient::settle(m_sensor->queryCalibration()))
        return;
    const kv::ISensor::Calibration c = m_sensor->getCalibration();
    const uint32_t channels = std::min<uint32_t>(c.channelsInUse, 4);
    if (channels == 0)
        return;
    const auto [lowest, highest] = std::minmax_element(c.adcOffsets, c.adcOffsets + channels);
    // The camera takes offsets of -255 to 255 in every channel.
    OffsetN[0].min = -255 + (c.adcOffsets[0] - *lowest);
    OffsetN[0].max = 255 - (*highest - c.adcOffsets[0]);
    OffsetN[0].value = c.adcOffsets[0];
    OffsetNP.s = IPS_IDLE;
    m_hasOffset = true;
}

bool KvapiCCD::setOffset(double value)
{
    auto* factory = dynamic_cast<kv::Factory::IFactorySensor*>(m_sensor);
    if (!factory)
        return false;
    kv::ISensor::Calibration c = m_sensor->getCalibration();
    const uint32_t channels = std::min<uint32_t>(c.channelsInUse, 4);
    const int32_t shift = static_cast<int32_t>(std::lround(value)) - c.adcOffsets[0];
    for (uint32_t i = 0; i < channels; ++i)
        c.adcOffsets[i] += shift;
    // Not kept in the camera's memory: the offset lasts until the camera restarts.
    const kvclient::Outcome set = kvclient::settle(factory->SetCalibration(c, false));
    if (!set) {
        LOGF_ERROR("%s", kvclient::failureText("Setting the offset", set).c_str());
        return false;
    }
    if (kvclient::settle(m_sensor->queryCalibration()))
        OffsetN[0].value = m_sensor->getCalibration().adcOffsets[0];
    else
        OffsetN[0].value = c.adcOffsets[0];
    return true;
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
    Streamer->setSize(static_cast<uint16_t>(info.pixelsX), static_cast<uint16_t>(info.pixelsY));
}

bool KvapiCCD::Disconnect()
{
    if (m_timer >= 0) {
        RemoveTimer(m_timer);
        m_timer = -1;
    }
    // The exposure worker aborts a running exposure in the camera and ends a
    // video; what the workers still report of this connection is dropped.
    endVideo();
    if (InExposure) {
        LOG_INFO("The exposure is aborted: the camera is disconnected.");
        if (INumberVectorProperty* exposure = getProperty("CCD_EXPOSURE").getNumber()) {
            exposure->s = IPS_IDLE;
            IDSetNumber(exposure, nullptr);
        }
    }
    cancelExposure();
    m_exposure->drain();
    m_control->drain();
    {
        std::lock_guard<std::mutex> lock(m_videoMutex);
        m_video.reset();
    }
    if (m_camera)
        kv::setPresenceCallback(m_camera, nullptr, nullptr);
    ++m_epoch;
    InExposure = false;
    m_ramp.stop();
    m_statusPending = false;
    m_coolerPending = 0;
    m_camera = nullptr;
    m_sensor = nullptr;
    setCurrentPollingPeriod(getPollingPeriod());
    LOG_INFO("Disconnected.");
    return true;
}

bool KvapiCCD::ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n)
{
    if (dev && !strcmp(dev, getDeviceName())) {
        if (!strcmp(name, CameraTP.name)) {
            // An address that is none is refused here, not at the next connect.
            for (int i = 0; i < n; ++i) {
                if (!names[i] || strcmp(names[i], CameraT[0].name) || !texts[i] || !*texts[i])
                    continue;
                try {
                    kvclient::parseCameraAddress(texts[i]);
                } catch (const std::invalid_argument& e) {
                    CameraTP.s = IPS_ALERT;
                    IDSetText(&CameraTP, "%s.", e.what());
                    return false;
                }
            }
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
        // Another telescope: it has said nothing yet.
        if (!strcmp(name, ActiveDeviceTP.name))
            m_telescopeHeard = false;
    }
    return INDI::CCD::ISNewText(dev, name, texts, names, n);
}

bool KvapiCCD::ISSnoopDevice(XMLEle* root)
{
    const char* device = findXMLAttValu(root, "device");
    const char* telescope = ActiveDeviceT[ACTIVE_TELESCOPE].text;
    if (device && telescope && *telescope && !strcmp(device, telescope))
        m_telescopeHeard = true;
    return INDI::CCD::ISSnoopDevice(root);
}

bool KvapiCCD::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n)
{
    if (dev && !strcmp(dev, getDeviceName())) {
        if (!strcmp(name, ScanSP.name)) {
            ScanSP.s = IPS_BUSY;
            IDSetSwitch(&ScanSP, nullptr);
            ScanS[0].s = ISS_OFF;
            try {
                const std::vector<Found> found = discover(choiceOf(CameraT[0].text, nullptr));
                listCameras(found);
                LOGF_INFO("%zu camera%s found.", found.size(), found.size() == 1 ? "" : "s");
                ScanSP.s = IPS_OK;
            } catch (const std::invalid_argument& e) {
                LOGF_ERROR("%s.", e.what());
                ScanSP.s = IPS_ALERT;
            }
            IDSetSwitch(&ScanSP, nullptr);
            return true;
        }
        if (!strcmp(name, CamerasSP.name)) {
            IUUpdateSwitch(&CamerasSP, states, names, n);
            const int chosen = IUFindOnSwitchIndex(&CamerasSP);
            if (chosen >= 0 && static_cast<size_t>(chosen) < m_found.size()) {
                const Found& f = m_found[static_cast<size_t>(chosen)];
                IUSaveText(&CameraT[0], f.camera.address.c_str());
                IUSaveText(&CameraT[1], f.camera.address.empty() ? f.serial.c_str() : "");
                IDSetText(&CameraTP, nullptr);
                saveConfig(true, CameraTP.name);
            }
            CamerasSP.s = IPS_OK;
            IDSetSwitch(&CamerasSP, nullptr);
            return true;
        }
        if (EncodeFormatSP.isNameMatch(name)) {
            for (int i = 0; i < n; ++i) {
                if (states[i] == ISS_ON && !strcmp(names[i], EncodeFormatSP[FORMAT_NATIVE].getName())) {
                    LOG_ERROR("The camera's images are sent as FITS files only.");
                    EncodeFormatSP.reset();
                    EncodeFormatSP[FORMAT_FITS].setState(ISS_ON);
                    EncodeFormatSP.setState(IPS_ALERT);
                    EncodeFormatSP.apply();
                    return true;
                }
            }
        }
        if (!strcmp(name, CoolerSP.name)) {
            IUUpdateSwitch(&CoolerSP, states, names, n);
            const bool on = CoolerS[0].s == ISS_ON;
            const auto now = SteadyClock::now();
            const double slope = TemperatureRampNP[RAMP_SLOPE].getValue();
            // Where the set-point is now; the sensor's temperature where it is not known.
            const double from = m_coolerOn && m_setpointKnown ? m_setpoint : TemperatureN[0].value;
            if (on) {
                // To the target asked for last, or held where the sensor is.
                const bool ok = SetTemperature(m_setpointKnown ? SetpointN[1].value : TemperatureN[0].value) >= 0;
                TemperatureNP.s = ok ? IPS_BUSY : IPS_ALERT;
                IDSetNumber(&TemperatureNP, nullptr);
                CoolerSP.s = ok ? IPS_BUSY : IPS_ALERT;
            } else if (m_coolerOn && slope > 0) {
                // Warm up at the ramp's rate to the heat sink, then switch off.
                m_ramp.start(from, m_heatSink, slope, now);
                m_offWhenReached = true;
                LOGF_INFO("Warming to %.1f C at %.0f C per minute before the cooler goes off.", m_heatSink, slope);
                CoolerS[0].s = ISS_ON;
                CoolerS[1].s = ISS_OFF;
                CoolerSP.s = IPS_BUSY;
            } else {
                m_ramp.stop();
                requestCooler(false, from);
                CoolerSP.s = IPS_BUSY;
            }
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
            const kvclient::Outcome set =
                kvclient::settle(m_sensor->setSetting(kv::ISensor::AutoFanMode, FanS[0].s == ISS_ON ? 1 : 0));
            const bool ok = set.ok;
            if (!ok)
                LOGF_ERROR("%s", kvclient::failureText("Setting the fan", set).c_str());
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
        const int layer = !strcmp(name, GainNP.name) ? 0 : !strcmp(name, SecondGainNP.name) ? 1 : -1;
        if (layer >= 0 && m_sensor && n > 0) {
            const kv::ISensor::Setting settings[] = {kv::ISensor::AnalogGain0, kv::ISensor::AnalogGain1};
            INumberVectorProperty& property = layer == 0 ? GainNP : SecondGainNP;
            property.s = IPS_OK;
            const auto& allowed = m_gains[layer];
            if (!allowed.empty()) {
                // The nearest gain the sensor takes.
                const int value = *std::min_element(allowed.begin(), allowed.end(), [&](int a, int b) {
                    return std::fabs(a - values[0]) < std::fabs(b - values[0]);
                });
                const kvclient::Outcome set = kvclient::settle(m_sensor->setSetting(settings[layer], value));
                if (!set) {
                    LOGF_ERROR("%s", kvclient::failureText("Setting the gain", set).c_str());
                    property.s = IPS_ALERT;
                } else {
                    if (value != static_cast<int>(values[0]))
                        LOGF_INFO("The sensor takes the gain %d, the nearest to %.0f.", value, values[0]);
                    property.np[0].value = value;
                }
            }
            IDSetNumber(&property, nullptr);
            return true;
        }
        if (!strcmp(name, OffsetNP.name) && m_sensor && n > 0) {
            if (values[0] < OffsetN[0].min || values[0] > OffsetN[0].max) {
                LOGF_ERROR("The camera takes offsets from %.0f to %.0f, not %.0f.", OffsetN[0].min, OffsetN[0].max,
                           values[0]);
                OffsetNP.s = IPS_ALERT;
            } else {
                OffsetNP.s = setOffset(values[0]) ? IPS_OK : IPS_ALERT;
            }
            IDSetNumber(&OffsetNP, nullptr);
            return true;
        }
        if (!strcmp(name, FanSpeedNP.name) && m_sensor) {
            const int speed = static_cast<int>(std::lround(values[0]));
            const kvclient::Outcome set = kvclient::settle(m_sensor->setSetting(kv::ISensor::FanSpeed, speed));
            const bool ok = set.ok;
            if (ok)
                FanSpeedN[0].value = speed;
            else
                LOGF_ERROR("%s", kvclient::failureText("Setting the fan speed", set).c_str());
            FanSpeedNP.s = ok ? IPS_OK : IPS_ALERT;
            IDSetNumber(&FanSpeedNP, nullptr);
            return true;
        }
    }
    return INDI::CCD::ISNewNumber(dev, name, values, names, n);
}

bool KvapiCCD::SetCaptureFormat(uint8_t index)
{
    // One format: the sensor's own.
    return index == 0;
}

void KvapiCCD::toLoop(uint64_t epoch, std::function<void()> task)
{
    m_loop.post([this, epoch, task = std::move(task)] {
        if (epoch == m_epoch && m_camera)
            task();
    });
}

void KvapiCCD::onControl(std::function<kvclient::Outcome()> exchange,
                         std::function<void(bool ok, const std::string& error)> done)
{
    const uint64_t epoch = m_epoch;
    m_control->post([this, epoch, exchange = std::move(exchange), done = std::move(done)] {
        const kvclient::Outcome outcome = exchange();
        toLoop(epoch, [done, outcome] { done(outcome.ok, outcome.error); });
    });
}

int KvapiCCD::SetTemperature(double temperature)
{
    if (!m_camera || !HasCooler())
        return -1;
    const auto now = SteadyClock::now();
    // From the set-point in force, or from where the sensor is when the cooler is off or its set-point unknown.
    const double from = m_coolerOn && m_setpointKnown ? m_setpoint : TemperatureN[0].value;
    m_ramp.start(from, temperature, TemperatureRampNP[RAMP_SLOPE].getValue(), now);
    m_offWhenReached = false;
    SetpointN[1].value = temperature;
    requestCooler(true, m_ramp.setpointAt(now), [this](bool ok) {
        if (ok)
            return;
        m_ramp.stop();
        TemperatureNP.s = IPS_ALERT;
        IDSetNumber(&TemperatureNP, nullptr);
    });
    if (m_ramp.slope() > 0)
        LOGF_INFO("Set-point moving to %.2f C at %.0f C per minute.", temperature, m_ramp.slope());
    return 0;
}

void KvapiCCD::requestCooler(bool on, double setpoint, std::function<void(bool ok)> done)
{
    kv::ITECPtr tec = m_camera ? m_camera->getTEC() : nullptr;
    if (!tec)
        return;
    ++m_coolerPending;
    onControl([tec, on, setpoint] { return kvclient::settle(tec->setState(on, static_cast<float>(setpoint))); },
              [this, on, setpoint, done](bool ok, const std::string& error) {
                  m_coolerPending = std::max(0, m_coolerPending - 1);
                  if (ok) {
                      coolerApplied(on, setpoint);
                  } else {
                      LOGF_ERROR("Setting the cooler failed: %s", error.c_str());
                      CoolerSP.s = IPS_ALERT;
                      IDSetSwitch(&CoolerSP, nullptr);
                  }
                  if (done)
                      done(ok);
              });
}

void KvapiCCD::coolerApplied(bool on, double setpoint)
{
    m_coolerOn = on;
    m_coolerKnown = true;
    if (on) {
        m_setpoint = setpoint;
        SetpointN[0].value = setpoint;
        if (!m_setpointKnown) {
            m_setpointKnown = true;
            defineProperty(&SetpointNP);
        }
    }
    if (m_setpointKnown) {
        SetpointNP.s = m_ramp.active() ? IPS_BUSY : IPS_OK;
        IDSetNumber(&SetpointNP, nullptr);
    }
    CoolerS[0].s = on ? ISS_ON : ISS_OFF;
    CoolerS[1].s = on ? ISS_OFF : ISS_ON;
    CoolerSP.s = IPS_OK;
    IDSetSwitch(&CoolerSP, nullptr);
    showCoolerState();
    IDSetText(&CoolerStateTP, nullptr);
}

uint32_t KvapiCCD::pollPeriod()
{
    // The period the client set: INDI shortens its "current" period for a
    // short exposure and this driver never restores it, so it is not used.
    return std::max(getPollingPeriod(), c_shortestPoll);
}

void KvapiCCD::TimerHit()
{
    if (!isConnected() || !m_camera)
        return;
    if (InExposure)
        PrimaryCCD.setExposureLeft(std::max(0.0, m_exposureDuration - secondsSince(m_exposureStart)));
    requestStatus();
    m_timer = SetTimer(pollPeriod());
}

void KvapiCCD::requestStatus()
{
    // One read at a time: one that waits behind a download is not joined by more.
    if (m_statusPending || !m_camera)
        return;
    m_statusPending = true;
    kv::ICameraPtr camera = m_camera;
    kv::IFWPtr wheel = m_wheelMoving ? m_camera->getFW() : nullptr;
    const uint64_t epoch = m_epoch;
    m_control->post([this, camera, wheel, epoch] {
        StatusReading reading;
        const kvclient::Outcome read = kvclient::settle(camera->queryStatus());
        reading.answered = read.ok;
        reading.error = read.error;
        if (reading.answered)
            reading.status = camera->getStatus();
        if (reading.answered && wheel && kvclient::settle(wheel->queryStatus())) {
            reading.wheelRead = true;
            reading.wheelStatus = wheel->getStatus();
            reading.wheelPosition = wheel->getPosition();
        }
        toLoop(epoch, [this, reading] { statusRead(reading); });
    });
}

void KvapiCCD::statusRead(const StatusReading& reading)
{
    m_statusPending = false;
    if (!reading.answered) {
        cameraLost(reading.error);
        return;
    }
    if (m_lost)
        cameraBack();
    if (HasCooler())
        pollCooler(reading.status);
    pollGuide(reading.status);
    pollWheel(reading);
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
        cancelExposure();
        InExposure = false;
        PrimaryCCD.setExposureFailed();
    }
    if (videoBusy()) {
        LOG_ERROR("The video stopped: the camera does not answer.");
        endVideo();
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

void KvapiCCD::presenceHeard(kv::ICamera*, kv::EPresenceEvent event, const kv::TPresence& presence, void* context)
{
    // On a worker, inside an exchange: only handed on.
    const auto* heard = static_cast<const PresenceContext*>(context);
    const std::string detail(presence.detail, strnlen(presence.detail, sizeof presence.detail));
    heard->device->toLoop(heard->epoch, [device = heard->device, event, detail] { device->presenceChanged(event, detail); });
}

void KvapiCCD::presenceChanged(kv::EPresenceEvent event, const std::string& detail)
{
    switch (event) {
    case kv::CameraAway:
        cameraLost(detail);
        break;
    case kv::CameraBack:
        if (m_lost)
            cameraBack();
        break;
    case kv::CameraRebooted:
        // The library has made its values the camera's real ones; an
        // exposure in flight fails on the exposure worker, which sees it.
        LOGF_WARN("The camera restarted: %s", detail.c_str());
        if (videoBusy()) {
            LOG_ERROR("The video stopped: the camera restarted.");
            endVideo();
        }
        showRestoredState(false);
        break;
    case kv::CameraRestored:
        LOG_INFO("What was set on the camera is set again.");
        showRestoredState(true);
        break;
    case kv::CameraRestoreFailed:
        LOGF_ERROR("Setting again what was set on the camera failed: %s", detail.c_str());
        showRestoredState(false);
        break;
    }
}

void KvapiCCD::showRestoredState(bool restored)
{
    if (!m_camera)
        return;
    kv::TCoolerState cooler;
    if (HasCooler() && kv::getCoolerState(m_camera, cooler)) {
        const bool on = cooler.state == kv::CoolerOn;
        if (m_coolerOn && !on && m_ramp.active()) {
            // The set-point is gone with the cooler: the ramp stops where the camera is.
            m_ramp.stop();
            m_offWhenReached = false;
            TemperatureNP.s = IPS_ALERT;
            IDSetNumber(&TemperatureNP, nullptr);
        }
        m_coolerKnown = cooler.state != kv::CoolerStateUnknown;
        m_coolerOn = on;
        if (on) {
            m_setpoint = cooler.setpoint;
            SetpointN[0].value = m_setpoint;
        }
        if (m_setpointKnown)
            IDSetNumber(&SetpointNP, nullptr);
        CoolerS[0].s = m_coolerKnown && on ? ISS_ON : ISS_OFF;
        CoolerS[1].s = m_coolerKnown && !on ? ISS_ON : ISS_OFF;
        CoolerSP.s = m_coolerKnown ? IPS_OK : IPS_IDLE;
        IDSetSwitch(&CoolerSP, nullptr);
        showCoolerState();
        IDSetText(&CoolerStateTP, nullptr);
    }
    if (m_hasWheel) {
        if (kv::IFWPtr wheel = m_camera->getFW(); wheel && wheel->getPosition() >= 0) {
            // Where the wheel is; one on its way back to the slot set is
            // followed by the status reads until it gets there or stops.
            CurrentFilter = wheel->getPosition() + 1;
            FilterSlotN[0].value = CurrentFilter;
            m_wheelMoving = restored && CurrentFilter != m_wheelTarget;
            m_wheelReturning = m_wheelMoving ? c_wheelReturnReads : 0;
            FilterSlotNP.s = m_wheelMoving ? IPS_BUSY : CurrentFilter == m_wheelTarget ? IPS_OK : IPS_ALERT;
            IDSetNumber(&FilterSlotNP, nullptr);
        }
    }
    const kv::ISensor::Setting settings[] = {kv::ISensor::AnalogGain0, kv::ISensor::AnalogGain1};
    INumberVectorProperty* gains[] = {&GainNP, &SecondGainNP};
    for (int layer = 0; layer < 2 && m_sensor; ++layer) {
        if (m_gains[layer].empty() || (layer == 1 && m_gains[0].empty()))
            continue;
        gains[layer]->np[0].value = m_sensor->getSetting(settings[layer]);
        IDSetNumber(gains[layer], nullptr);
    }
    // The offset lasts until the camera restarts: it is read again.
    if (m_hasOffset && m_sensor) {
        kv::ISensorPtr sensor = m_sensor;
        onControl([sensor] { return kvclient::settle(sensor->queryCalibration()); },
                  [this](bool ok, const std::string&) {
                      if (!ok || !m_sensor)
                          return;
                      OffsetN[0].value = m_sensor->getCalibration().adcOffsets[0];
                      IDSetNumber(&OffsetNP, nullptr);
                  });
    }
}

void KvapiCCD::pollCooler(const kv::ICamera::Status& status)
{
    TemperatureN[0].value = status.sensorTemperature;
    CoolerPowerN[0].value = status.coolerPower;
    m_heatSink = status.heatSinkTemperature;
    // A ramp steps on once the camera took its last set-point.
    if (m_ramp.active() && m_coolerPending == 0) {
        const auto now = SteadyClock::now();
        const double setpoint = m_ramp.setpointAt(now);
        if (std::fabs(setpoint - m_setpoint) >= 0.05 || (setpoint == m_ramp.target() && m_setpoint != setpoint)) {
            requestCooler(true, setpoint);
        } else if (m_ramp.reached(now)) {
            if (m_offWhenReached) {
                m_ramp.stop();
                m_offWhenReached = false;
                requestCooler(false, setpoint);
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
    // Sent by the control worker: the client hears Busy at once, even while
    // an image downloads; the pulse counts from when the camera took it.
    const int index = axis == AXIS_RA ? 0 : 1;
    Pulse& p = m_pulses[index];
    p.active = false;
    const uint64_t number = ++p.number;
    kv::ICameraPtr camera = m_camera;
    auto started = std::make_shared<SteadyClock::time_point>();
    onControl(
        [camera, direction, ms, started] {
            const kvclient::Outcome outcome = kvclient::settle(camera->pulseGuide(direction, ms, false));
            *started = SteadyClock::now();
            return outcome;
        },
        [this, index, number, ms, started, axis](bool ok, const std::string& error) {
            Pulse& q = m_pulses[index];
            if (q.number != number)
                return; // a later pulse on this axis took its place
            if (!ok) {
                LOGF_ERROR("The guide pulse failed: %s", error.c_str());
                guideFailed(axis);
                return;
            }
            q.active = true;
            q.milliseconds = ms;
            q.start = *started;
        });
    return IPS_BUSY;
}

void KvapiCCD::guideFailed(INDI_EQ_AXIS axis)
{
    INumberVectorProperty* v = getProperty(axis == AXIS_DE ? "TELESCOPE_TIMED_GUIDE_NS" : "TELESCOPE_TIMED_GUIDE_WE").getNumber();
    if (!v)
        return;
    v->s = IPS_ALERT;
    IDSetNumber(v, nullptr);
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
    m_wheelTarget = position;
    m_wheelMoving = false;
    m_wheelReturning = 0;
    onControl([wheel, position] { return kvclient::settle(wheel->setPosition(position - 1)); },
              [this, position](bool ok, const std::string& error) {
                  if (position != m_wheelTarget)
                      return;
                  if (ok) {
                      m_wheelMoving = true;
                      return;
                  }
                  LOGF_ERROR("Moving the filter wheel failed: %s", error.c_str());
                  FilterSlotNP.s = IPS_ALERT;
                  IDSetNumber(&FilterSlotNP, nullptr);
              });
    return true;
}

int KvapiCCD::QueryFilter()
{
    kv::IFWPtr wheel = m_camera ? m_camera->getFW() : nullptr;
    if (!wheel || !kvclient::settle(wheel->queryStatus()))
        return -1;
    return wheel->getPosition() + 1;
}

void KvapiCCD::pollWheel(const StatusReading& reading)
{
    if (!m_wheelMoving || !reading.wheelRead)
        return;
    if (reading.wheelStatus == kv::IFW::FWError) {
        m_wheelMoving = false;
        LOG_ERROR("The filter wheel reports an error.");
        FilterSlotNP.s = IPS_ALERT;
        IDSetNumber(&FilterSlotNP, nullptr);
    } else if (reading.wheelStatus == kv::IFW::FWIdle && reading.wheelPosition + 1 == m_wheelTarget) {
        m_wheelMoving = false;
        m_wheelReturning = 0;
        SelectFilterDone(m_wheelTarget);
    } else if (reading.wheelStatus == kv::IFW::FWIdle && m_wheelReturning > 0 && --m_wheelReturning == 0) {
        // Set again after a reboot, the wheel may home before it turns; one
        // that stays idle elsewhere this long is where it is.
        m_wheelMoving = false;
        LOGF_ERROR("The filter wheel is at slot %d, not at slot %d as set.", reading.wheelPosition + 1, m_wheelTarget);
        CurrentFilter = reading.wheelPosition + 1;
        FilterSlotN[0].value = CurrentFilter;
        FilterSlotNP.s = IPS_ALERT;
        IDSetNumber(&FilterSlotNP, nullptr);
    }
}

bool KvapiCCD::windowOf(int x, int y, int w, int h, int binX, int binY, kv::TSubframe& window)
{
    // The library counts the window in binned pixels.
    window = kv::TSubframe{};
    window.left = x / binX;
    window.top = y / binY;
    window.width = w / binX;
    window.height = h / binY;
    window.binX = binX;
    window.binY = binY;
    if (window.width <= 0 || window.height <= 0) {
        LOGF_ERROR("A window of %d x %d pixels holds no pixel binned %d x %d.", w, h, binX, binY);
        return false;
    }
    return true;
}

bool KvapiCCD::applySubframe(int x, int y, int w, int h, int binX, int binY)
{
    kv::TSubframe s;
    if (!m_sensor || !windowOf(x, y, w, h, binX, binY, s))
        return false;
    const kvclient::Outcome set = kvclient::settle(m_sensor->setSubframe(s));
    if (!set) {
        LOGF_ERROR("The camera refused the subframe (%d, %d) %d x %d binned %d x %d: %s", x, y, w, h, binX, binY,
                   set.error.c_str());
        return false;
    }
    return true;
}

bool KvapiCCD::UpdateCCDFrame(int x, int y, int w, int h)
{
    if (videoBusy()) {
        LOG_ERROR("The window stays while the video runs: stop the video first.");
        return false;
    }
    if (x + w > PrimaryCCD.getXRes() || y + h > PrimaryCCD.getYRes()) {
        LOGF_ERROR("The window (%d, %d) %d x %d reaches past the sensor's %d x %d pixels.", x, y, w, h,
                   PrimaryCCD.getXRes(), PrimaryCCD.getYRes());
        return false;
    }
    if (!applySubframe(x, y, w, h, PrimaryCCD.getBinX(), PrimaryCCD.getBinY()))
        return false;
    PrimaryCCD.setFrame(x, y, w, h);
    Streamer->setSize(static_cast<uint16_t>(w / PrimaryCCD.getBinX()), static_cast<uint16_t>(h / PrimaryCCD.getBinY()));
    return true;
}

bool KvapiCCD::UpdateCCDBin(int hor, int ver)
{
    if (videoBusy()) {
        LOG_ERROR("The binning stays while the video runs: stop the video first.");
        return false;
    }
    if (!applySubframe(PrimaryCCD.getSubX(), PrimaryCCD.getSubY(), PrimaryCCD.getSubW(), PrimaryCCD.getSubH(), hor, ver))
        return false;
    PrimaryCCD.setBin(hor, ver);
    Streamer->setSize(static_cast<uint16_t>(PrimaryCCD.getSubW() / hor), static_cast<uint16_t>(PrimaryCCD.getSubH() / ver));
    return true;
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

std::vector<kvcapture::FitsKeyword> KvapiCCD::indiKeywords(double duration)
{
    // INDI writes its keywords into an open FITS file of the chip; a file of
    // one pixel takes them when the exposure starts (telescope, site, object
    // as they are then), and those the camera's header lacks join it later.
    std::vector<kvcapture::FitsKeyword> keywords;
    std::unique_lock<std::mutex> guard(ccdBufferLock);
    // INDI reads statistics over the chip's frame buffer, which the camera's header leaves out.
    const size_t pixels = static_cast<size_t>(PrimaryCCD.getSubW() / std::max(PrimaryCCD.getBinX(), 1)) *
                          static_cast<size_t>(PrimaryCCD.getSubH() / std::max(PrimaryCCD.getBinY(), 1));
    PrimaryCCD.setFrameBufferSize(static_cast<uint32_t>(std::max<size_t>(pixels, 1) * 2));
    exposureDuration = duration;
    std::snprintf(exposureStartTime, sizeof exposureStartTime, "%s",
                  kvcapture::isoTime(std::chrono::system_clock::now(), 0).c_str());
    int status = 0;
    if (!PrimaryCCD.openFITSFile(2880 * 4, status))
        return keywords;
    fitsfile* file = *PrimaryCCD.fitsFilePointer();
    long axes[2] = {1, 1};
    fits_create_img(file, USHORT_IMG, 2, axes, &status);
    if (status == 0) {
        INDI::CCD::addFITSKeywords(&PrimaryCCD);
        keywords = kvindi::HeaderMerge::read(file);
    }
    PrimaryCCD.closeFITSFile();
    // A telescope counts once it has said something.
    if (!m_telescopeHeard)
        keywords.erase(std::remove_if(keywords.begin(), keywords.end(),
                                      [](const kvcapture::FitsKeyword& k) { return k.name == "TELESCOP"; }),
                       keywords.end());
    if (m_hasOffset)
        keywords.push_back(kvcapture::FitsKeyword::number("OFFSET", std::lround(OffsetN[0].value), "Offset"));
    return keywords;
}

bool KvapiCCD::StartExposure(float duration)
{
    if (!m_sensor || m_lost) {
        LOG_ERROR("The camera does not answer.");
        return false;
    }
    const int x = PrimaryCCD.getSubX(), y = PrimaryCCD.getSubY(), w = PrimaryCCD.getSubW(), h = PrimaryCCD.getSubH();
    const int binX = PrimaryCCD.getBinX(), binY = PrimaryCCD.getBinY();
    ExposureJob job;
    if (!windowOf(x, y, w, h, binX, binY, job.window))
        return false;
    // A preview video gives way (the exposure waits on the worker for its
    // end); a recording is not cut short.
    if (Streamer->isRecording()) {
        LOG_ERROR("A video is being recorded: the exposure can start once the recording is off.");
        return false;
    }
    if (Streamer->isStreaming()) {
        LOG_INFO("The video stops for the exposure.");
        Streamer->setStream(false);
    }
    // One still running gives way.
    cancelExposure();
    job.number = ++m_job;
    job.epoch = m_epoch;
    job.camera = m_camera;
    job.sensor = m_sensor;
    job.options.duration = duration;
    job.options.readoutMode = m_readoutMode;
    const INDI::CCDChip::CCD_FRAME frame = PrimaryCCD.getFrameType();
    job.options.isLightFrame = frame == INDI::CCDChip::LIGHT_FRAME || frame == INDI::CCDChip::FLAT_FRAME;
    if (FastExposureToggleS[INDI_ENABLED].s == ISS_ON)
        job.frames = std::max(1, static_cast<int>(std::lround(FastExposureCountN[0].value)));
    job.observation.frame = frameLabel();
    if (m_hasWheel) {
        const int slot = static_cast<int>(FilterSlotN[0].value);
        if (FilterNameTP && slot >= 1 && slot <= FilterNameTP->ntp && FilterNameTP->tp[slot - 1].text &&
            *FilterNameTP->tp[slot - 1].text)
            job.observation.filter = FilterNameTP->tp[slot - 1].text;
        else
            job.observation.filter = std::to_string(slot);
    }
    if (m_hasWheel && FilterNameTP)
        for (int i = 0; i < FilterNameTP->ntp; ++i)
            job.filterNames.emplace_back(FilterNameTP->tp[i].text ? FilterNameTP->tp[i].text : "");
    job.observation.readoutMode = m_readoutMode;
    job.observation.window = job.window;
    job.indiKeywords = indiKeywords(duration);
    job.send = UploadS[UPLOAD_CLIENT].s == ISS_ON || UploadS[UPLOAD_BOTH].s == ISS_ON;
    job.save = UploadS[UPLOAD_LOCAL].s == ISS_ON || UploadS[UPLOAD_BOTH].s == ISS_ON;
    job.compress = PrimaryCCD.isCompressed();
    job.folder = UploadSettingsT[UPLOAD_DIR].text ? UploadSettingsT[UPLOAD_DIR].text : ".";
    job.prefix = UploadSettingsT[UPLOAD_PREFIX].text ? UploadSettingsT[UPLOAD_PREFIX].text : "IMAGE_XXX";
    job.device = getDeviceName();
    if (IBLOBVectorProperty* blob = getProperty("CCD1").getBLOB(); blob && blob->nbp > 0) {
        job.blobVector = blob->name;
        job.blobElement = blob->bp[0].name;
    }
    job.cancel = m_jobCancel = std::make_shared<kvindi::Cancellation>();

    PrimaryCCD.setExposureDuration(duration);
    m_exposureDuration = duration;
    m_exposureStart = SteadyClock::now();
    InExposure = true;
    m_exposure->post([this, job] { runExposures(job); });
    return true;
}

bool KvapiCCD::AbortExposure()
{
    if (!m_sensor)
        return false;
    // The exposure worker aborts the exposure in the camera; an image on its way is dropped.
    cancelExposure();
    InExposure = false;
    setCurrentPollingPeriod(getPollingPeriod());
    return true;
}

void KvapiCCD::cancelExposure()
{
    if (m_jobCancel)
        m_jobCancel->cancel();
    m_jobCancel.reset();
}

void KvapiCCD::exposureStarted(uint64_t number, SteadyClock::time_point started)
{
    if (currentJob(number))
        m_exposureStart = started;
}

void KvapiCCD::exposureFailed(uint64_t number, const std::string& error)
{
    if (!currentJob(number))
        return;
    InExposure = false;
    m_jobCancel.reset();
    LOGF_ERROR("%s", error.c_str());
    if (FastExposureCountNP.s == IPS_BUSY) {
        FastExposureCountNP.s = IPS_IDLE;
        FastExposureCountN[0].value = 1;
        IDSetNumber(&FastExposureCountNP, nullptr);
    }
    setCurrentPollingPeriod(getPollingPeriod());
    PrimaryCCD.setExposureFailed();
}

void KvapiCCD::frameTaken(uint64_t number, bool nextStarted, SteadyClock::time_point nextStart)
{
    if (!currentJob(number) || !nextStarted)
        return;
    // As INDI's own fast exposures: this frame is complete, the next one
    // exposes while this one is sent.
    FastExposureCountN[0].value = std::max(1.0, FastExposureCountN[0].value - 1);
    FastExposureCountNP.s = IPS_BUSY;
    IDSetNumber(&FastExposureCountNP, nullptr);
    PrimaryCCD.setExposureComplete();
    m_exposureStart = nextStart;
    PrimaryCCD.setExposureLeft(m_exposureDuration);
}

void KvapiCCD::frameDelivered(uint64_t number, bool last, const std::string& text, const std::string& savedTo,
                              const std::string& saveError, bool ok)
{
    if (!currentJob(number))
        return;
    if (!saveError.empty()) {
        LOGF_ERROR("%s", saveError.c_str());
        FileNameTP.s = IPS_ALERT;
        IDSetText(&FileNameTP, nullptr);
    }
    if (!savedTo.empty()) {
        IUSaveText(&FileNameT[0], savedTo.c_str());
        FileNameTP.s = IPS_OK;
        IDSetText(&FileNameTP, nullptr);
        LOGF_INFO("Image saved to %s", savedTo.c_str());
    }
    if (ok)
        LOGF_INFO("%s", text.c_str());
    else
        LOGF_ERROR("%s", text.c_str());
    if (!last)
        return;
    InExposure = false;
    m_jobCancel.reset();
    if (FastExposureCountNP.s == IPS_BUSY) {
        FastExposureCountNP.s = IPS_IDLE;
        FastExposureCountN[0].value = 1;
        IDSetNumber(&FastExposureCountNP, nullptr);
    }
    setCurrentPollingPeriod(getPollingPeriod());
    if (ok)
        PrimaryCCD.setExposureComplete();
    else
        PrimaryCCD.setExposureFailed();
}

bool KvapiCCD::beginExposure(const ExposureJob& job, SteadyClock::time_point& started,
                             std::chrono::system_clock::time_point& startedUtc, std::string& error)
{
    // Sensors that cut the window on the host keep it in the library of this
    // process: it is set again before every exposure.
    const kv::TSubframe& s = job.window;
    const kvclient::Outcome windowSet = kvclient::settle(job.sensor->setSubframe(s));
    if (!windowSet) {
        error = "The camera refused the subframe (" + std::to_string(s.left * s.binX) + ", " +
                std::to_string(s.top * s.binY) + ") " + std::to_string(s.width * s.binX) + " x " +
                std::to_string(s.height * s.binY) + " binned " + std::to_string(s.binX) + " x " +
                std::to_string(s.binY) + ": " + windowSet.error;
        return false;
    }
    const kvclient::Outcome exposing = kvclient::settle(job.sensor->startExposure(job.options));
    if (!exposing) {
        error = kvclient::failureText("Starting the exposure", exposing);
        return false;
    }
    started = SteadyClock::now();
    startedUtc = std::chrono::system_clock::now();
    return true;
}

KvapiCCD::Readout KvapiCCD::waitForImage(const ExposureJob& job, SteadyClock::time_point started, uint32_t reboots,
                                         std::string& error)
{
    const auto end = started + std::chrono::duration_cast<SteadyClock::duration>(
                                   std::chrono::duration<double>(job.options.duration));
    // A reboot noticed meanwhile (the status reads run on the control
    // worker) took the exposure with it.
    const auto rebooted = [&job, reboots] {
        kv::TPresence presence;
        return kv::getPresence(job.camera, presence) && presence.reboots != reboots;
    };
    const char* const lost = "The camera restarted during the exposure: its image is lost.";
    while (SteadyClock::now() < end) {
        if (job.cancel->waitUntil(std::min(end, SteadyClock::now() + c_rebootCheck)))
            return Readout::Cancelled;
        if (rebooted()) {
            error = lost;
            return Readout::Failed;
        }
    }
    // Asked at a pace of its own, however short the exposure was.
    for (;;) {
        const kvclient::Outcome read = kvclient::settle(job.camera->queryStatus());
        if (!read) {
            error = "The camera stopped answering: " + read.error;
            return Readout::Failed;
        }
        if (rebooted()) {
            error = lost;
            return Readout::Failed;
        }
        const kv::ICamera::Status status = job.camera->getStatus();
        const kv::ISensor::Status state = job.sensor->getSensorId() == 0 ? status.mainSensorState : status.extSensorState;
        if (state == kv::ISensor::ReadyToDownload)
            return Readout::Ready;
        if (state == kv::ISensor::Idle && secondsSince(end) > c_readoutGrace) {
            error = "The camera ended the exposure without an image.";
            return Readout::Failed;
        }
        if (job.cancel->waitUntil(SteadyClock::now() + c_readoutPoll))
            return Readout::Cancelled;
    }
}

void KvapiCCD::runExposures(const ExposureJob& job)
{
    if (job.cancel->cancelled())
        return;
    const uint64_t number = job.number;
    SteadyClock::time_point started;
    std::chrono::system_clock::time_point startedUtc;
    std::string error;
    if (!beginExposure(job, started, startedUtc, error)) {
        toLoop(job.epoch, [this, number, error] { exposureFailed(number, error); });
        return;
    }
    toLoop(job.epoch, [this, number, started] { exposureStarted(number, started); });
    const auto rebootsSoFar = [&job] {
        kv::TPresence presence;
        return kv::getPresence(job.camera, presence) ? presence.reboots : 0u;
    };
    uint32_t reboots = rebootsSoFar();
    for (int frame = 0; frame < job.frames; ++frame) {
        switch (waitForImage(job, started, reboots, error)) {
        case Readout::Cancelled:
            if (const kvclient::Outcome aborted = kvclient::settle(job.sensor->abortExposure()); !aborted)
                toLoop(job.epoch, [this, aborted] {
                    LOGF_ERROR("%s", kvclient::failureText("Aborting the exposure", aborted).c_str());
                });
            return;
        case Readout::Failed:
            toLoop(job.epoch, [this, number, error] { exposureFailed(number, error); });
            return;
        case Readout::Ready:
            break;
        }
        const kvclient::Outcome downloaded = kvclient::settle(job.sensor->startDownload());
        if (!downloaded || !job.sensor->getImage()) {
            error = "Downloading the image failed: " +
                    (downloaded ? std::string("the sensor holds no image") : downloaded.error);
            toLoop(job.epoch, [this, number, error] { exposureFailed(number, error); });
            return;
        }
        // Aborted while the image came: it is dropped.
        if (job.cancel->cancelled())
            return;
        // The next exposure of a fast series starts before this image is encoded.
        const bool more = frame + 1 < job.frames;
        SteadyClock::time_point nextStart;
        std::chrono::system_clock::time_point nextUtc;
        std::string nextError;
        const bool next = more && beginExposure(job, nextStart, nextUtc, nextError);
        toLoop(job.epoch, [this, number, next, nextStart] { frameTaken(number, next, nextStart); });
        deliverImage(job, startedUtc, !next);
        if (!next) {
            if (more)
                toLoop(job.epoch, [this, nextError] { LOGF_ERROR("%s", nextError.c_str()); });
            return;
        }
        started = nextStart;
        startedUtc = nextUtc;
        reboots = rebootsSoFar();
    }
}

void KvapiCCD::deliverImage(const ExposureJob& job, std::chrono::system_clock::time_point startedUtc, bool last)
{
    std::string text;
    std::string savedTo;
    std::string saveError;
    bool ok = true;
    try {
        kv::IImagePtr image = job.sensor->getImage();
        const kvcapture::ImagePlanes planes = kvcapture::ImagePlanes::of(image);
        kvcapture::Observation observation = job.observation;
        observation.started = startedUtc;
        // The slot the library holds the wheel at (after a reboot, the
        // camera's real one or the one set again), not the one asked for.
        if (kv::IFWPtr wheel = job.filterNames.empty() ? nullptr : job.camera->getFW(); wheel && wheel->getPosition() >= 0) {
            const size_t slot = static_cast<size_t>(wheel->getPosition()) + 1;
            observation.filter = slot <= job.filterNames.size() && !job.filterNames[slot - 1].empty()
                                     ? job.filterNames[slot - 1]
                                     : std::to_string(slot);
        }
        kvcapture::FitsHeader header = kvcapture::FitsHeader::describe(job.camera, job.sensor, image, observation);
        kvindi::HeaderMerge::add(header, job.indiKeywords);
        const std::vector<unsigned char> bytes = kvcapture::FitsWriter::encode(planes, header);
        std::string sent;
        if (job.send && job.compress) {
            // A file of its own, not a stream to inflate: its size is its length
            // (indiserver hands a client that many bytes), where INDI gives a
            // zlib stream the size it inflates to.
            auto packed = std::make_shared<const std::vector<unsigned char>>(kvindi::FitsCompression::compress(bytes));
            toLoop(job.epoch, [job, packed] { sendImage(job, *packed, ".fits.fz"); });
            sent = " (" + std::to_string(bytes.size()) + " bytes, " + std::to_string(packed->size()) + " compressed)";
        } else if (job.send) {
            auto plain = std::make_shared<const std::vector<unsigned char>>(bytes);
            toLoop(job.epoch, [job, plain] { sendImage(job, *plain, ".fits"); });
            sent = " (" + std::to_string(bytes.size()) + " bytes)";
        }
        // Saved after it is on its way: a disk that refuses it costs the client nothing.
        if (job.save) {
            try {
                savedTo = saveImage(job, bytes);
            } catch (const std::exception& e) {
                saveError = "The image could not be saved in " + job.folder + ": " + e.what();
                ok = job.send;
            }
        }
        text = "Image of " + std::to_string(planes.width) + " x " + std::to_string(planes.height) + " pixels" +
               (planes.layers > 1 ? " in " + std::to_string(planes.layers) + " layers" : "") +
               (job.send ? " sent" + sent : " made") + ".";
    } catch (const std::exception& e) {
        ok = false;
        text = std::string("The image could not be made into a FITS file: ") + e.what();
    }
    const uint64_t number = job.number;
    toLoop(job.epoch, [this, number, last, text, savedTo, saveError, ok] {
        frameDelivered(number, last, text, savedTo, saveError, ok);
    });
}

void KvapiCCD::sendImage(const ExposureJob& job, const std::vector<unsigned char>& bytes, const char* format)
{
    // On the event loop, as every message of the driver: libindi's writer is
    // not for two threads at once (its time stamps share gmtime()'s buffer).
    // A vector of its own with the device's names: the image is the job's.
    IBLOB blob{};
    IBLOBVectorProperty vector{};
    copyName(vector.device, sizeof vector.device, job.device);
    copyName(vector.name, sizeof vector.name, job.blobVector);
    vector.s = IPS_OK;
    vector.p = IP_RO;
    vector.bp = &blob;
    vector.nbp = 1;
    copyName(blob.name, sizeof blob.name, job.blobElement);
    copyName(blob.format, sizeof blob.format, format);
    blob.blob = const_cast<unsigned char*>(bytes.data());
    blob.bloblen = static_cast<int>(bytes.size());
    blob.size = static_cast<int>(bytes.size());
    blob.bvp = &vector;
    IDSetBLOB(&vector, nullptr);
}

std::string KvapiCCD::saveImage(const ExposureJob& job, const std::vector<unsigned char>& bytes)
{
    // The client's prefix numbers its files where it says XXX.
    std::string escaped;
    for (const char c : job.prefix)
        escaped += c == '{' ? "{{" : c == '}' ? "}}" : std::string(1, c);
    const auto counter = escaped.find("XXX");
    if (counter != std::string::npos)
        escaped.replace(counter, 3, "{n:3}");
    kvcapture::FileNamePattern pattern(job.folder + "/" + escaped + ".fits");
    unsigned n = 1;
    std::string path;
    do
        path = pattern.nextFree(n, {}, std::chrono::system_clock::now());
    while (!kvcapture::AtomicFile::writeFile(path, bytes.data(), bytes.size()) && ++n < 100000);
    return path;
}

bool KvapiCCD::StartStreaming()
{
    if (!m_sensor || m_lost) {
        LOG_ERROR("The camera does not answer.");
        return false;
    }
    if (InExposure) {
        LOG_ERROR("An exposure is running: the video can start once it is over.");
        return false;
    }
    // The chip's window and binning, as for an exposure; the stream manager
    // cuts its own stream window out of it.
    VideoJob job;
    if (!windowOf(PrimaryCCD.getSubX(), PrimaryCCD.getSubY(), PrimaryCCD.getSubW(), PrimaryCCD.getSubH(),
                  PrimaryCCD.getBinX(), PrimaryCCD.getBinY(), job.window))
        return false;
    job.epoch = m_epoch;
    job.sensor = m_sensor;
    job.options.exposure = static_cast<float>(Streamer->getTargetExposure());
    job.options.readoutMode = m_readoutMode;
    job.options.lightFrame = true;
    job.run = std::make_shared<kvindi::VideoRun>();
    Streamer->setSize(static_cast<uint16_t>(job.window.width), static_cast<uint16_t>(job.window.height));
    {
        std::lock_guard<std::mutex> lock(m_videoMutex);
        if (m_video)
            m_video->stop();
        m_video = job.run;
    }
    LOGF_INFO("Video of %d x %d pixels, %.3f s a frame.", job.window.width, job.window.height,
              static_cast<double>(job.options.exposure));
    m_exposure->post([this, job] { runVideo(job); });
    return true;
}

bool KvapiCCD::StopStreaming()
{
    // From the event loop, or from the exposure worker inside a frame handed
    // to the stream manager: only asks, the worker ends the camera's stream.
    std::shared_ptr<kvindi::VideoRun> run;
    {
        std::lock_guard<std::mutex> lock(m_videoMutex);
        run = m_video;
    }
    if (run)
        run->stop();
    return true;
}

bool KvapiCCD::videoBusy()
{
    return Streamer && (Streamer->isStreaming() || Streamer->isRecording());
}

void KvapiCCD::endVideo()
{
    if (!Streamer)
        return;
    // No frame reaches the stream manager after this.
    StopStreaming();
    if (Streamer->isRecording()) {
        // As a client's Record Off; the stream manager closes its file at the
        // next frame handed to it, which is none: it is handed an empty one.
        ISState off = ISS_ON;
        char element[] = "RECORD_OFF";
        char* names[] = {element};
        Streamer->ISNewSwitch(getDeviceName(), "RECORD_STREAM", &off, names, 1);
        Streamer->newFrame(nullptr, 0);
    }
    if (Streamer->isStreaming())
        Streamer->setStream(false);
}

void KvapiCCD::runVideo(const VideoJob& job)
{
    const auto report = [this, &job](bool failed, const std::string& text) {
        std::shared_ptr<kvindi::VideoRun> run = job.run;
        toLoop(job.epoch, [this, run, failed, text] { videoEnded(run, failed, text); });
    };
    if (job.run->stopped()) {
        report(false, "");
        return;
    }
    // Sensors that cut the window on the host keep it in the library of this
    // process: it is set again, as before an exposure.
    const kvclient::Outcome windowSet = kvclient::settle(job.sensor->setSubframe(job.window));
    if (!windowSet) {
        report(true, "The camera refused the video's window: " + windowSet.error);
        return;
    }
    kv::IVideoStream* stream = nullptr;
    try {
        stream = kv::startVideoStream(job.sensor, job.options);
    } catch (const std::exception& e) {
        report(true, std::string("The video did not start: ") + e.what());
        return;
    }
    const uint32_t width = static_cast<uint32_t>(job.window.width);
    const uint32_t height = static_cast<uint32_t>(job.window.height);
    std::vector<uint16_t> fitted;
    std::string failure;
    uint32_t failedInRow = 0;
    while (!job.run->stopped()) {
        kv::TStreamFrame frame;
        const kv::IVideoStream::Result result = stream->nextFrame(frame, c_videoWaitMilliseconds);
        if (result == kv::IVideoStream::Stopped)
            break;
        if (result == kv::IVideoStream::Timeout)
            continue;
        if (result == kv::IVideoStream::Failed) {
            if (++failedInRow < c_videoFailures)
                continue;
            failure = std::string("The video stopped: ") + stream->getLastError();
            break;
        }
        failedInRow = 0;
        try {
            const kvcapture::ImagePlanes planes = kvcapture::ImagePlanes::of(frame.image);
            const uint16_t* pixels = planes.plane(0);
            if (planes.width != width || planes.height != height) {
                // The stream manager takes frames of the chip's window only:
                // one the camera made another size is cut or padded to it.
                fitted.assign(static_cast<size_t>(width) * height, 0);
                const uint32_t columns = std::min(width, planes.width);
                for (uint32_t row = 0; row < std::min(height, planes.height); ++row)
                    std::copy_n(pixels + static_cast<size_t>(row) * planes.width, columns,
                                fitted.data() + static_cast<size_t>(row) * width);
                pixels = fitted.data();
            }
            job.run->deliver([this, pixels, width, height] {
                Streamer->newFrame(reinterpret_cast<const uint8_t*>(pixels), width * height * 2);
            });
        } catch (const std::exception& e) {
            failure = std::string("The video stopped: ") + e.what();
            break;
        }
    }
    // The camera's stream ends here, on the worker: exposure aborted,
    // continuous mode off, the sensor idle.
    const kv::TStreamStatistics stats = stream->getStatistics();
    stream->release();
    char summary[160];
    std::snprintf(summary, sizeof summary, "Video ended: %llu frames received, %llu dropped by the camera, %.1f per second.",
                  static_cast<unsigned long long>(stats.framesReceived),
                  static_cast<unsigned long long>(stats.framesDropped), stats.framesPerSecond);
    report(!failure.empty(), failure.empty() ? std::string(summary) : failure + ". " + summary);
}

void KvapiCCD::videoEnded(const std::shared_ptr<kvindi::VideoRun>& run, bool failed, const std::string& text)
{
    bool current = false;
    {
        std::lock_guard<std::mutex> lock(m_videoMutex);
        current = m_video == run;
        if (current)
            m_video.reset();
    }
    if (failed)
        LOGF_ERROR("%s", text.c_str());
    else if (!text.empty())
        LOGF_INFO("%s", text.c_str());
    // A video that failed by itself turns the stream manager's switches off.
    if (failed && current)
        endVideo();
}

bool KvapiCCD::saveConfigItems(FILE* fp)
{
    // libindi 1.9 fails at start on a snooped device saved with no name:
    // only the names given are kept (the others start empty anyway).
    IText* const all = ActiveDeviceTP.tp;
    const int count = ActiveDeviceTP.ntp;
    std::vector<IText> named;
    for (int i = 0; i < count; ++i)
        if (all[i].text && *all[i].text)
            named.push_back(all[i]);
    ActiveDeviceTP.tp = named.data();
    ActiveDeviceTP.ntp = static_cast<int>(named.size());
    INDI::CCD::saveConfigItems(fp);
    ActiveDeviceTP.tp = all;
    ActiveDeviceTP.ntp = count;
    IUSaveConfigText(fp, &CameraTP);
    if (FilterNameTP)
        INDI::FilterInterface::saveConfigItems(fp);
    return true;
}
