#pragma once

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_async.h>
#include <kvapi/kvapi_factory.h>

#include "camera/FirmwareUpload.h"
#include "logging/LogMessage.h"
#include "peripheral/ICameraLink.h"
#include "peripheral/Request.h"
#include "protocol/bodies/camera/TPeripheralInfo.h"
#include "protocol/frame/FrameTypes.h"
#include "transport/IOHandler.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv {

namespace V1 {
class GetCameraStatusResponseBody;
}

class Comm;
class Endpoint;
class Promise;
class CDebugSettings;
class Sensor;
class TEC;
class FW;
class AO;
class CameraPresence;

using CommPtr = std::shared_ptr<Comm>;
using EndpointPtr = std::shared_ptr<Endpoint>;
using PromisePtr = std::shared_ptr<Promise>;
using CDebugSettingsPtr = std::shared_ptr<CDebugSettings>;
class KVAPILogger;
using KVAPILoggerPtr = std::shared_ptr<KVAPILogger>;
using SensorPtr = std::shared_ptr<Sensor>;
using TECPtr = std::shared_ptr<TEC>;
using FWPtr = std::shared_ptr<FW>;
using AOPtr = std::shared_ptr<AO>;

enum CameraType : uint32_t { InvalidCameraType = 0, Gen2 = 1, Gen3 = 2 };

class Camera;
using CameraPtr = std::shared_ptr<Camera>;

// One physical camera. The gateway creates it for a discovery answer and wires
// it (identity, endpoint, transport, logger); initialize() reads its status and
// capabilities and creates its components. The camera owns its components and
// its transport; the components refer back to it by reference.
class Camera : public Factory::V2::IFactoryCamera,
               public IOHandler,
               public IAsyncIOHandler,
               public V2::IFirmwareManager,
               public ICameraLink {
public:
    using CapabilityMap = std::map<ICamera::Capability, bool>;
    using SensorList = std::vector<SensorPtr>;
    using PeripheralList = std::vector<V1::TPeripheralInfo>;
    using OptionMap = std::map<Factory::IFactoryCamera::Option, int16_t>;

    // What getCameraOption() answers for an option never read or written.
    static constexpr int c_optionUnknown = 2147483647;
    // Per-model transport buffer sizes; models without an entry keep the transport's default.
    static const std::map<ICamera::Model, uint32_t> c_maxBufferSizes;

    Camera();
    ~Camera() override;

    // The one way a camera is put together, by the gateway for a discovery
    // answer and by whatever drives a camera on a transport of its own: the
    // transport gets the log and the model's buffer size, then the camera its
    // identity, its endpoint and the transport, on which it registers.
    static CameraPtr create(const Info& info, EndpointPtr endpoint, CommPtr comm, KVAPILoggerPtr log = nullptr);

    // ICamera
    bool initialize() override;
    IPromisePtr queryInfo() override;
    IPromisePtr queryStatus() override;
    IPromisePtr queryNetworkSettings() override;
    IPromisePtr queryCapability(Capability capability) override;
    IPromisePtr pulseGuide(EPulseGuideDirection direction, uint32_t duration, bool abort) override;
    IPromisePtr setNetworkSettings(const TNetworkSettings& settings) override;
    Info getInfo() override;
    void getSerial(char* buffer, size_t& length) override;
    EEndpointType getConnectionType() override;
    void getConnectionInfo(char* buffer, size_t& length) override;
    Status getStatus() override;
    bool getCapability(Capability capability) override;
    TNetworkSettings getNetworkSettings() override;
    ISensorPtr getSensor(uint32_t index) override;
    ITECPtr getTEC() override;
    IAOPtr getAO() override;
    IFWPtr getFW() override;

    // Factory::IFactoryCamera
    IPromisePtr unlockFactoryFunctions() override;
    IPromisePtr setSerial(uint32_t colour, uint32_t date, uint32_t index) override;
    IPromisePtr queryConfigStatus() override;
    IPromisePtr execConfigCommand(ConfigControlCommand command, uint8_t parameter) override;
    ConfigStatus getConfigStatus() override;
    IPromisePtr queryReadMemoryWord(ReadMemory::Query query) override;
    ReadMemory::Buffer getReadMemoryBuffer() override;
    IPromisePtr queryConfigDataDownload(ConfigData::Query query) override;
    IPromisePtr setConfigData(uint32_t address, unsigned char* data, size_t length) override;
    ConfigData::Buffer getConfigDataBuffer() override;
    void getConfigDataExtBuffer(unsigned char*& data, size_t& length) override;
    IPromisePtr queryMemoryConfig() override;
    IPromisePtr setMemoryConfig(MemoryConfig::Payload payload) override;
    MemoryConfig::Payload getMemoryConfig() override;
    IPromisePtr queryCameraOption(Option option) override;
    int getCameraOption(Option option) override;
    IPromisePtr setCameraOption(Option option, int16_t value) override;
    // Factory::V2::IFactoryCamera
    IPromisePtr setSerial(const char* serial, size_t length) override;

    // IOHandler
    void sendMessage() override;
    bool receiveMessage(const Message& response, EndpointPtr sender, MessageContextPtr context) override;

    // IAsyncIOHandler: forwarded to the transport.
    bool isAsync() override;
    void setAsync(bool async) override;

    // V2::IConnectionManager
    bool getConnection() override;
    void setConnection(bool connected) override;

    // V2::IFirmwareManager
    IPromisePtr upload(const char* path) override;
    const char* getFPGAWorkerStatus() override;

    // Wiring, in this order; create() does it.
    void setCameraInfo(const Info& info);
    void setEndpoint(EndpointPtr endpoint);
    // Registers the camera's handler with the transport.
    void setComm(CommPtr comm);
    void setLogger(CDebugSettingsPtr logger);

    CommPtr getComm();
    // The transport; logs "No comm present." and throws when there is none.
    Comm& getCommRef();
    EndpointPtr getEndpoint() override;
    CDebugSettingsPtr getLogger();
    SensorList getSensors();
    CameraType getCameraType();
    CapabilityMap getCapabilities();
    PeripheralList getPeripherals();
    PromisePtr getJunkPromise();
    void setJunkPromise(PromisePtr promise);
    ICamera::State getState() const { return m_state.load(); }
    void setState(ICamera::State state) { m_state.store(state); }

    // "UNINITIALIZED" while the camera has no sensors, the decoded serial
    // text, or "UNKNOWN" when the number fits no format.
    std::string getSerialString();

    // The progress text of the firmware upload worker.
    void setFPGAWorkerStatus(const std::string& text);
    // How long a firmware upload waits for the flash; for cameras, or tests, slower or faster than most.
    void setUploadLimits(const FirmwareUpload::Limits& limits);
    // The bytes of the last configuration-data read-back, copied out: false when
    // that answer did not hold exactly `length` bytes.
    bool copyConfigDataReadBack(size_t length, std::vector<unsigned char>& out);
    // The largest read-back a large-block camera hands out; its buffer has this
    // size from the first read-back on and is never replaced.
    static constexpr size_t c_configDataExtCapacity = 4096;

    // The gateway's connection check: true when the camera did not answer.
    bool checkConnection();

    IPromisePtr queryPeripheralInfo();

    // Whether it answers, and what it did after it came back or rebooted.
    CameraPresence& presence() { return *m_presence; }

    // Writes a line to the gateway's log, when the camera has one and the
    // severity is kept.
    void log(logging::ELogSeverity severity, const std::string& text,
             logging::EIndentLevel indent = logging::eNoIndent) override;
    // Logs the text at eERRORL1 and throws it as a std::runtime_error.
    [[noreturn]] void fail(const std::string& text) override;

private:
    // What the factory operations read back and the firmware upload keeps
    // (CameraFactory.cpp). The values are under m_valuesMutex; the worker is
    // started and joined under uploadMutex.
    struct FactoryState {
        ConfigStatus configStatus = FlashProtected;
        ReadMemory::Buffer readMemory{};
        MemoryConfig::Payload memoryConfig{};
        ConfigData::Buffer configData{};
        size_t configDataReceived = 0; // bytes the last small read-back answer held
        // Made at the first large read-back, never replaced: a pointer lent stays valid.
        std::unique_ptr<unsigned char[]> configDataExt;
        size_t configDataExtLength = 0;
        size_t configDataExtReceived = 0; // bytes the last large read-back answer held
        std::string workerStatus;
        FirmwareUpload::Limits uploadLimits;
        // One upload at a time per camera; each upload has a promise of its own,
        // kept as long as the camera so that no caller's pointer dangles.
        std::mutex uploadMutex;
        std::thread worker;
        std::atomic<bool> uploadInProgress{false};
        std::atomic<bool> stopUpload{false};
        std::vector<PromisePtr> uploadPromises;
    };

    // What a camera without a transport says.
    static constexpr const char* c_noComm = "No comm present.";

    Request newRequest(BodyType bodyType, MessagePriority priority, const char* label);
    bool isFromCamera(const EndpointPtr& sender);

    bool onGetCameraInfo(const Message& response, const EndpointPtr& sender);
    bool onGetCameraStatus(const Message& response, const EndpointPtr& sender);
    // Under m_valuesMutex.
    void storeStatus(const V1::GetCameraStatusResponseBody& body);
    bool onEmptyResponse(const EndpointPtr& sender);
    bool onGetNetwork(const Message& response, const EndpointPtr& sender);
    bool onGetCapability(const Message& response, const EndpointPtr& sender);
    bool onGetCameraOption(const Message& response, const EndpointPtr& sender);
    bool onSetCameraOption(const Message& response, const EndpointPtr& sender);
    bool onGetPeripheralInfo(const Message& response, const EndpointPtr& sender);
    bool onConfigControlResponse(const Message& response, const EndpointPtr& sender, const MessageContextPtr& context);
    bool onConfigDataDownload(const Message& response, const EndpointPtr& sender);
    bool onConfigDataDownloadExt(const Message& response, const EndpointPtr& sender);
    bool onReadMemoryWord(const Message& response, const EndpointPtr& sender);
    bool onReadMemoryConfig(const Message& response, const EndpointPtr& sender);

    IPromisePtr sendSerialNumber(uint32_t serialNumber);
    void uploadWorker(PromisePtr promise, std::string path);

    // Initialisation steps (CameraSetup.cpp).
    void initializeSensors(size_t count);
    // The component in `slot`, made and registered with the transport when
    // there is none, or in place of the one there when `renew`; `name` and
    // `noComm` give the error texts.
    template <class Component>
    std::shared_ptr<Component> installComponent(std::shared_ptr<Component>& slot, const char* name,
                                                const std::string& noComm, bool renew);
    void initializeTec();
    void initializeFW();
    void initializeAO();
    // Waits on the promise, releases it and returns how the wait ended; the
    // promise's last error goes to `error` when asked for.
    static IPromise::Status waitAndRelease(IPromisePtr promise, std::string* error = nullptr);

    std::atomic<ICamera::State> m_state;
    CameraType m_cameraType;
    Info m_info;
    SensorList m_sensors;
    Status m_cameraStatus;
    TNetworkSettings m_networkSettings;
    TECPtr m_pTec;
    FWPtr m_pFW;
    AOPtr m_pAO;
    CommPtr m_pComm;
    EndpointPtr m_pEndpoint;
    PromisePtr m_pJunkPromise;
    CapabilityMap m_capabilities;
    PeripheralList m_peripherals;
    std::mutex m_valuesMutex;
    CDebugSettingsPtr m_pLogger;
    OptionMap m_cameraOptions;
    FactoryState m_factory;
    std::unique_ptr<CameraPresence> m_presence;
};

} // namespace kv
