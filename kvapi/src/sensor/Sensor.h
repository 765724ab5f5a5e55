#pragma once

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_factory.h>

#include "download/DownloadStatistics.h"
#include "download/IDownloadSensor.h"
#include "download/IImageProcessor.h"
#include "image/IImageAlgorithm.h"
#include "image/IImageAlgorithmContext.h"
#include "peripheral/Peripheral.h"
#include "transport/Comm.h"
#include "transport/IOHandler.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kv {

class CDebugSettings;
class ISensorSubframeAdjustment;
class Image;
class Message;
using CDebugSettingsPtr = std::shared_ptr<CDebugSettings>;
using ImagePtr = std::shared_ptr<Image>;

class Sensor;
using SensorPtr = std::shared_ptr<Sensor>;

// Readout-mode names by camera model, then by sensor model; a name's position
// is the mode number an exposure carries.
using ReadoutModeList = std::vector<std::string>;
using SensorReadoutList = std::map<ISensor::Model, ReadoutModeList>;
using CameraReadoutList = std::map<ICamera::Model, SensorReadoutList>;
using TCalibrationMap = std::map<ISensor::CalibrationKey, std::map<int32_t, int32_t>>;
using TSensorAdjustableGainMap =
    std::map<ISensor::Model, std::map<ISensor::AdjustableGainMode, std::vector<int>>>;
using TSensorAdjustableGainDefaultMap = std::map<ISensor::Model, std::map<ISensor::AdjustableGainMode, int>>;
using TSoftwareBinningSupport = std::map<ISensor::Model, std::pair<unsigned, unsigned>>;

// Sensors whose host bins in software report at least these binning limits.
extern const TSoftwareBinningSupport c_softwareBinningSupport;

// One image sensor of a camera (id 0 or 1): its description, settings,
// calibration, subframe and exposures. Every request names the sensor id in
// its header and goes to the camera's endpoint through the camera's transport;
// the answers fill the cached values read by the getters.
class Sensor : public Factory::IFactorySensor,
               public IOHandler,
               public Peripheral,
               public IImageAlgorithmContext,
               public IDownloadSensor {
public:
    using ErrorCallback = std::function<void(EStatusCode, const std::string&)>;

    static const std::set<ISensor::Model> c_legacyCalibrationDataUnsupported;
    static const TSensorAdjustableGainMap c_adjGainMap;
    static const TSensorAdjustableGainDefaultMap c_defaultAdjGainMap;
    // What getCalibration(key, index) reports for a value the camera never sent.
    static constexpr uint32_t c_noCalibrationValue = 2147483647u;
    // Largest packet the host takes, announced with an extended subframe.
    static constexpr uint32_t c_subframeMtu = 9014;

    Sensor(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm);
    ~Sensor() override;

    // ISensor
    uint32_t getSensorId() override;
    Info getInfo() override;
    Calibration getCalibration() override;
    Settings getSettings() override;
    int getSetting(Setting setting) override;
    TSubframe getSubframe() override;
    IImagePtr getImage() override;
    IPromisePtr queryInfo() override;
    IPromisePtr querySetting(Setting setting) override;
    IPromisePtr queryCalibration() override;
    IPromisePtr queryCalibration(CalibrationKey key, int index) override;
    uint32_t getCalibration(CalibrationKey key, int index) override;
    IPromisePtr querySubframe() override;
    IPromisePtr setSetting(Setting setting, int value) override;
    IPromisePtr setSubframe(const TSubframe& subframe) override;
    IPromisePtr startExposure(const TExposureOptions& options) override;
    IPromisePtr DebugStartExposure(uint32_t id, const char* type, const TExposureOptions& options) override;
    IPromisePtr startDownload() override;
    IPromisePtr abortExposure() override;
    void getReadoutModes(char* buffer, size_t& length) override;
    void getAdjustableGains(AdjustableGainMode mode, int* gains, uint32_t& count) override;
    uint32_t getAdjustableGainCount(AdjustableGainMode mode) override;
    uint32_t getDefaultAdjustableGain(AdjustableGainMode mode) override;

    // Factory::IFactorySensor
    IPromisePtr SetCalibration(const Calibration& calibration, bool persist) override;
    IPromisePtr SetShutter(ShutterActions action) override;
    IPromisePtr setCalibration(CalibrationKey key, int index, int value) override;

    virtual std::string getModelName(ICamera::Model cameraModel);
    // Information, legacy calibration (where the model has one) and subframe,
    // each waited for; throws std::runtime_error when one fails.
    virtual void initialize();
    void sendMessage() override;
    bool receiveMessage(const Message& response, EndpointPtr sender, MessageContextPtr context) override;
    // A StartDownload whose answer was lost although the camera carried it
    // out: the image is received all the same, with the record this sensor
    // expects (expectedDownloadRecord), where it can tell one.
    bool recoverLostAnswer(const MessageContextPtr& context, EStatusCode refusal) override;
    IPromisePtr queryMetadataKeys() override;

    // Waits for `promise` and releases it; on an error the callback gets the
    // camera's status and the error text. True when it completed.
    static bool handlePromise(IPromisePtr promise, const ErrorCallback& onError);

    // IDownloadSensor
    void setImage(ImagePtr image) override;
    void queueImgForWrite(ImagePtr image) override;
    uint32_t getStreamLineOffset() override;
    void setDownloadStatistics(const DownloadStatistics& statistics) override;
    // What the last download cost; zeros before the first.
    DownloadStatistics getDownloadStatistics();
    // False before the first download; from startDownload on, those of the
    // download that runs or ended last, failed or not.
    bool getDownloadStatistics(DownloadStatistics& statistics);
    IImageProcessorPtr getImageProcessor();

    // What this process set on the sensor (settings as the camera took them,
    // the last subframe asked for): put back after the camera rebooted.
    struct Wishes {
        std::map<Setting, uint16_t> settings;
        bool hasSubframe = false;
        TSubframe subframe;
    };
    Wishes getWishes();
    // An exposure the camera took and whose image is neither downloaded nor aborted yet.
    bool exposurePending() const { return m_exposurePending.load(); }
    // The camera lost it (it rebooted): nothing waits for it any more.
    void forgetExposure() { m_exposurePending.store(false); }
    // Continuous mode (a video stream): called before the run's exposure starts
    // and after it was aborted. A sensor whose camera reads more than the
    // window for single exposures (the IMX family) tells the camera the window
    // for the run; null when there is nothing to ask.
    virtual IPromisePtr beginStream() { return nullptr; }
    virtual IPromisePtr endStream() { return nullptr; }
    // Ends a continuous run as it is: the frame the camera holds is dropped,
    // not downloaded first (as abortExposure does with a finished image).
    IPromisePtr abortRun();

    // The description as the camera reported it, without software-binning floors.
    std::pair<uint32_t, uint32_t> getMaxHardwareBinningXY();
    ReadoutModeList GetReadoutModes();
    SoftwareBinningMode getSoftwareBinningMode() override;
    bool hasMetadataKeys() override;
    std::string getMetadataKeys() override;

    TSubframe getUserSubframe() override;
    void setUserSubframe(const TSubframe& subframe);
    TSubframe getCameraSubframe() override;
    void setCameraSubframe(const TSubframe& subframe);
    bool getIsDualFrame();
    void setIsDualFrame(bool dualFrame);
    std::chrono::system_clock::time_point getExposureStartTimestamp();
    TExposureOptions getLastExposureOptions() override;
    TCalibrationMap getCalibrationMap();
    std::map<Setting, uint16_t> getSettingsMap();
    ICamera::Model getCameraModel() const { return m_cameraModel; }
    // The gateway's debug settings: where this camera's debug images go.
    void setDebugSettings(CDebugSettingsPtr settings);
    CDebugSettingsPtr getDebugSettings();

protected:
    virtual bool onGetSensorSettings(const Message& response, const EndpointPtr& sender);
    virtual bool onSetSensorSettings(const Message& response, const EndpointPtr& sender);
    // The generic download: a message-mode processor receives the image and
    // settles the context's promise itself (false: not claimed).
    virtual bool onStartDownload(const Message& response, const EndpointPtr& sender,
                                 const MessageContextPtr& context);
    // How a download's StartDownload answer was lost, when it was: the
    // camera's refusal of the request sent again (Success when the image's
    // packets came instead) and that refusal's text.
    struct LostAnswer {
        EStatusCode refusal = EStatusCode::Success;
        std::string text;
    };
    // Receives the image of the record into this sensor and settles the
    // context's promise; `lost` when the record is the expected one.
    virtual void receiveImage(const IImageMetadataPtr& record, const MessageContextPtr& context,
                              const LostAnswer* lost);
    // What every download's processor gets before it receives: the exposure's
    // start, how its answer was lost (when it was) and the post-processing chain.
    void prepareDownload(IImageProcessor& processor, const IImageAlgorithmList& chain, const LostAnswer* lost);
    // The record the camera sends with the image of the subframe it reads (the
    // camera subframe) and the last exposure; null where the sensor cannot
    // tell its frame's layout.
    virtual IImageMetadataPtr expectedDownloadRecord();
    virtual bool onSetSubframe(const Message& response, const EndpointPtr& sender);

    bool isThisSensor(const Message& response, const EndpointPtr& sender);

    // A download of this sensor under way, marked on the sensor and on its
    // transport (the camera's status reads then answer from what was last read).
    class DownloadMark {
    public:
        explicit DownloadMark(Sensor& sensor) : m_sensor(sensor), m_link(sensor.getComm())
        {
            m_sensor.m_downloading.store(true);
        }
        ~DownloadMark() { m_sensor.m_downloading.store(false); }
        DownloadMark(const DownloadMark&) = delete;
        DownloadMark& operator=(const DownloadMark&) = delete;

    private:
        Sensor& m_sensor; // not owned; outlives the download
        Comm::DownloadScope m_link;
    };

    // Waits for an initialisation query; a failure throws `what`, "\r\n" and its text.
    void initStep(IPromisePtr promise, const std::string& what);
    // Stores the user subframe, adjusts it into the camera subframe and asks
    // the camera for that one (extended body on fibre-transfer cameras).
    IPromisePtr requestSubframe(const TSubframe& subframe, ISensorSubframeAdjustment* adjustment,
                                bool adjustmentErrorsEscape);
    // Abort and metadata answers vary in length: a USB read takes what comes.
    static constexpr int c_answerOfAnyLength = 0;
    // A request of this sensor: `fill` gets the request, `onBound` runs once it
    // is bound to the endpoint, just before it is queued.
    IPromisePtr request(BodyType bodyType, MessagePriority priority, const std::string& label,
                        const std::function<void(Message&)>& fill, const std::function<void()>& onBound = nullptr,
                        int expectedLength = Request::c_lengthOfBodyType);
    EndpointPtr requireEndpoint();
    // Logs at eERRORL1 and throws std::runtime_error with the text.
    [[noreturn]] void fail(const std::string& text);
    void log(int severity, const std::string& text);
    int _getSetting(Setting setting);
    void _setSetting(Setting setting, uint16_t value);
    void queueImgType(uint32_t id, const std::string& type);

    // What the camera answered and this process set, in one record under
    // m_valuesMutex (recursive: an answer's handler may read what it stores).
    struct Values {
        Info info;
        TSubframe subframe;
        std::map<Setting, uint16_t> settings;
        SoftwareBinningMode binMode = SumAndClip;
        CDebugSettingsPtr debugSettings;
        ImagePtr image;
        std::list<std::string> imageTypes;
        std::list<uint32_t> imageIds;
        TSubframe userSubframe;
        TSubframe cameraSubframe;
        bool isDualFrame = false;
        TCalibrationMap calibration;
        Calibration legacyCalibration;
        std::chrono::system_clock::time_point exposureStart;
        TExposureOptions lastExposureOptions;
        std::string metadataKeys;
        IImageProcessorPtr imageProcessor;
        IImageAlgorithmList postProcessing;
        DownloadStatistics downloadStatistics;
        bool hasDownloadStatistics = false;
        // Packets per frame and payload bytes per packet from the last SetSubframeExt answer.
        uint32_t announcedPacketCount = 0;
        uint32_t announcedPacketSize = 0;
        std::map<Setting, uint16_t> wishedSettings;
        bool subframeWished = false;
    };

    // A copy of one cached value, and a new one stored, each under the mutex.
    template <class T>
    T cached(T Values::*field)
    {
        std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
        return m_values.*field;
    }
    template <class T, class V>
    void cache(T Values::*field, V&& value)
    {
        std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
        m_values.*field = std::forward<V>(value);
    }

    const ICamera::Model m_cameraModel;
    const uint8_t m_sensorId;
    // Filled by the constructor, then only read.
    CameraReadoutList m_readoutModes;
    std::recursive_mutex m_valuesMutex;
    Values m_values;
    std::atomic<bool> m_downloading{false};
    std::atomic<bool> m_exposurePending{false};

private:
    bool onGetSensorInfo(const Message& response, const EndpointPtr& sender);
    bool onGetSensorCalibration(const Message& response, const EndpointPtr& sender);
    bool onEmptyResponse(const Message& response, const EndpointPtr& sender);
    bool onGetSubframe(const Message& response, const EndpointPtr& sender);
    bool onGetCalibrationByKey(const Message& response, const EndpointPtr& sender);
    bool onSetCalibrationByKey(const Message& response, const EndpointPtr& sender);
    bool onGetMetadataKeys(const Message& response, const EndpointPtr& sender);
    bool storeSetting(const Message& response, const EndpointPtr& sender);
};

} // namespace kv
