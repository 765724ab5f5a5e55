#include "Session.h"

#include "client/Address.h"
#include "client/Await.h"
#include "client/CameraFacts.h"

#include <kvapi/kvapi_cooler.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace kvcam {

std::atomic<bool> g_interrupted{false};

namespace {

kvclient::CameraChoice choiceOf(const Selection& selection, bool lasting = false)
{
    kvclient::CameraChoice choice;
    choice.lasting = lasting;
    if (!selection.address.empty())
        choice.address = kvclient::CameraAddress{selection.address, selection.port};
    choice.serial = selection.serial;
    choice.index = selection.index;
    return choice;
}

} // namespace

void parseAddress(const std::string& text, Selection& selection)
{
    try {
        const kvclient::CameraAddress address = kvclient::parseCameraAddress(text);
        selection.address = address.ip;
        selection.port = address.port;
    } catch (const std::invalid_argument& e) {
        throw UsageError(std::string("--address: ") + e.what());
    }
}

Session::Session(Selection selection, bool lasting) : m_selection(std::move(selection)), m_lasting(lasting) {}

Session::~Session()
{
    if (m_gateway)
        deleteGateway(m_gateway);
}

kv::IGateway& Session::gateway()
{
    if (!m_gateway) {
        m_gateway = getGateway();
        if (!m_gateway)
            throw Failure("The library gave no gateway");
        if (m_selection.logLevel >= 0) {
            // The gateway is also the library's debug control.
            auto* control = dynamic_cast<kv::IDebugControl*>(m_gateway);
            if (!control || !control->hasDebugSetting(kv::IDebugControl::Enable))
                throw Failure("This library offers no control of its log");
            control->setDebugSetting(kv::IDebugControl::Enable, static_cast<int>(m_selection.logLevel));
        }
    }
    return *m_gateway;
}

std::string Session::where() const
{
    return kvclient::whereText(choiceOf(m_selection));
}

std::vector<FoundCamera> Session::discover()
{
    if (m_discovered)
        return m_found;
    m_found = kvclient::findCameras(gateway(), choiceOf(m_selection));
    m_discovered = true;
    if (g_interrupted)
        throw Failure("Interrupted");
    return m_found;
}

bool Session::initialize(kv::ICameraPtr camera)
{
    return camera && camera->initialize();
}

kv::ICameraPtr Session::camera()
{
    if (m_camera)
        return m_camera;
    // A camera that is rebooting, or whose answers are lost for a while, is
    // looked for again while the patience lasts.
    const auto start = std::chrono::steady_clock::now();
    const auto patient = [&] {
        if (g_interrupted ||
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= m_patience)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        m_discovered = false;
        return !g_interrupted;
    };
    for (;;) {
        try {
            return chooseAndInitialize();
        } catch (const NotAnswering&) {
            if (!patient())
                throw;
        }
    }
}

kv::ICameraPtr Session::chooseAndInitialize()
{
    kv::ICameraPtr chosen = nullptr;
    try {
        chosen = kvclient::chooseCamera(discover(), choiceOf(m_selection, m_lasting)).camera;
    } catch (const kvclient::ChoiceError& e) {
        if (e.kind() == kvclient::ChoiceError::SeveralAnswered)
            throw Failure(std::string(e.what()) + " with " +
                          (m_lasting ? "--serial S or --address IP" : "--camera N, --serial S or --address IP") +
                          " (kvcam list shows them)");
        // A command line that does not name the camera to change.
        if (e.kind() == kvclient::ChoiceError::IndexNotEnough)
            throw UsageError(std::string(e.what()) + " (--serial S or --address IP; kvcam list shows them)");
        if (e.kind() == kvclient::ChoiceError::NoneAnswered || e.kind() == kvclient::ChoiceError::NoSuchSerial)
            throw NotAnswering(e.what());
        throw Failure(e.what());
    }
    if (!initialize(chosen))
        throw NotAnswering("Camera " + serialText(chosen) + " at " + connectionText(chosen) +
                      " did not initialise (--log 5 writes the library's log, ~/.kvapi/logs/)");
    m_camera = chosen;
    return m_camera;
}

kv::ISensorPtr Session::sensor()
{
    kv::ICameraPtr c = camera();
    kv::ISensorPtr s = c->getSensor(static_cast<uint32_t>(m_selection.sensor));
    if (!s)
        throw Failure("Camera " + serialText(c) + " has no sensor " + std::to_string(m_selection.sensor) + " (it reports " +
                      std::to_string(c->getInfo().numberOfSensors) + ")");
    return s;
}

std::string Session::serialText(kv::ICameraPtr camera)
{
    return kvclient::cameraSerial(camera);
}

kv::ITECPtr Session::cooler(kv::ICameraPtr camera)
{
    kv::TCoolerState state;
    if (!kv::getCoolerState(camera, state) || !state.present || !camera->getTEC())
        throw Failure("Camera " + serialText(camera) + " has no cooler");
    return camera->getTEC();
}

std::string Session::connectionText(kv::ICameraPtr camera)
{
    return kvclient::connectionText(camera);
}

bool Session::tryAwait(kv::IPromisePtr promise, std::string& error, kv::EStatusCode* code)
{
    const kvclient::Outcome outcome = kvclient::settle(promise);
    error = outcome.error;
    if (code)
        *code = outcome.code;
    return outcome.ok;
}

void Session::await(kv::IPromisePtr promise, const std::string& what)
{
    const kvclient::Outcome outcome = kvclient::settle(promise);
    if (!outcome)
        fail(kvclient::failureText(what, outcome), outcome.code);
}

void Session::fail(const std::string& text, kv::EStatusCode code)
{
    if (code == kv::DeviceBusy)
        throw BusyFailure(text);
    throw Failure(text);
}

kv::ICamera::Status Session::status()
{
    kv::ICameraPtr c = camera();
    await(c->queryStatus(), "Reading the camera's status");
    return c->getStatus();
}

} // namespace kvcam
