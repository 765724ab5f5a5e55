// Public interface of libkvapi.so.4: the entry points, the interfaces through
// which an application drives gateways, cameras, sensors and accessories, and
// the records, enumerations and constants that travel through them.
//
// Objects handed to the application are owned by the library: the gateway is
// returned through deleteGateway, promises through IPromise::release, and
// everything else belongs to its camera.
#ifndef KVAPI_KVAPI_H
#define KVAPI_KVAPI_H

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__GNUC__)
#define KVAPI_EXPORT __attribute__((visibility("default")))
#else
#define KVAPI_EXPORT
#endif

namespace kv {

class IGateway;
class ICamera;
class ISensor;
class ITEC;
class IAO;
class IFW;
class IPromise;
class IImage;

using IGatewayPtr = IGateway*;
using ICameraPtr = ICamera*;
using ISensorPtr = ISensor*;
using ITECPtr = ITEC*;
using IAOPtr = IAO*;
using IFWPtr = IFW*;
using IPromisePtr = IPromise*;
using IImagePtr = IImage*;

// Status of every response header, and of a failed promise.
enum EStatusCode : uint32_t {
    Success = 0,
    ClientError = 1,
    InvalidSoh = 1,
    InvalidHeaderType = 2,
    InvalidBodyType = 3,
    InvalidFooterType = 4,
    InvalidSensorId = 5,
    InvalidMessageLength = 6,
    InvalidParameter = 7,
    UnsupportedBodyType = 8,
    BadChecksum = 9,
    DeviceError = 128,
    DeviceBusy = 129,
    ExposureInProgress = 129,
    ReadoutInProgress = 129,
    ImageNotAvailable = 130,
    FeatureNotSupported = 131,
    InvalidStatus = 255
};

namespace errors {
/// The readable text of a status code; "Unknown Error" for codes without one.
KVAPI_EXPORT std::string getErrorString(EStatusCode code);
}  // namespace errors

enum EEndpointType : uint32_t {
    Net = 1,
    USB = 2,
    USB3 = 3,
    RAW = 4,
    EndpointTypeCount = 5,
    LastEndpointType = 4,
    FirstEndpointType = 1,
    InvalidEndpoint = 255
};

enum EPulseGuideDirection : uint32_t { North = 0, South = 1, East = 2, West = 3 };

enum EFilterType : uint32_t { Monochrome = 0, Color = 1, SparseColor = 2, InvalidFilterType = 255 };
using FilterType = EFilterType;

enum EFrameType : uint32_t {
    Progressive = 0,
    Interline = 1,
    BayerInterline = 2,
    RollingShutter = 3,
    GlobalShutter = 4,
    InvalidFrameType = 255
};

enum EShutterStatus : uint32_t {
    ShutterClosed = 0,
    ShutterOpen = 1,
    ShutterClosing = 2,
    ShutterOpening = 3,
    ShutterRolling = 4,
    ShutterExercising = 5,
    ShutterError = 6,
    ShutterUninitialized = 255
};

enum ENetworkMode : uint32_t { AdHoc = 0, Open = 1, WEP = 2, WPA = 3, WPA2 = 4, InvalidNetworkMode = 255 };

// How the application names a discovered camera.
struct TConnectionDetails {
    uint32_t serialNumber = 0;
    EEndpointType endpointType = InvalidEndpoint;
    size_t index = 0;  // position in the gateway's list for that kind
};

struct TExposureOptions {
    float duration = 0.0f;  // seconds
    uint32_t readoutMode = 0;
    char binX = 1;
    char binY = 1;
    bool isLightFrame = true;
    bool useRBIPreflash = false;
    bool useExtTrigger = false;
};

struct TSubframe {
    int32_t top = 0;
    int32_t left = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t binX = 1;
    int32_t binY = 1;
};

// Wi-Fi settings. Only the first ssidLength / passphraseLength characters
// count; the arrays are not terminated.
struct TNetworkSettings {
    uint32_t ssidLength = 0;
    uint32_t passphraseLength = 0;
    ENetworkMode mode = InvalidNetworkMode;
    char ssid[32] = {};
    char passphrase[64] = {};
    bool isUsaCanadaMode = false;
    bool isPassphraseHex = false;
};

struct TImageMetadata {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t offsetX = 0;
    uint32_t offsetY = 0;
    uint32_t binX = 0;
    uint32_t binY = 0;
    float eGain = 0.0f;
    float exposureDuration = 0.0f;
};

struct TLayerMetadata {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t binX = 0;
    uint32_t binY = 0;
    float eGain = 0.0f;
    uint32_t darkCol = 0;
    float exposureDuration = 0.0f;
    uint32_t exposureDelay = 0;
    uint32_t exposureWindow = 0;
};

namespace PulseGuideStatus {
constexpr uint8_t c_xBusy = 1;  // a pulse on the X (east/west) axis is running
constexpr uint8_t c_yBusy = 2;  // a pulse on the Y (north/south) axis is running
}  // namespace PulseGuideStatus

namespace ErrorFlags {
namespace TEC {
constexpr uint32_t ThermistorErrorFlagMask = 3;
constexpr uint32_t SensorThermistorErrorFlag = 1;
constexpr uint32_t HeatSinkThermistorErrorFlag = 2;
}  // namespace TEC
namespace AO {
constexpr uint8_t statusMask = 0x0F;
constexpr uint8_t busy = 0x01;
constexpr uint8_t badCalibration = 0x02;
constexpr uint8_t reserved = 0x04;
constexpr uint8_t badCommand = 0x08;
}  // namespace AO
}  // namespace ErrorFlags

// The result of an operation that talks to a camera. wait() blocks until the
// exchange has an outcome; release() hands the promise back to the library.
class KVAPI_EXPORT IPromise {
public:
    enum Status : uint32_t { Idle = 0, Executing = 1, Complete = 2, Error = 3, InvalidFuture = 255 };

    /// Copies the failure's text into buffer (length: its size in, the text's length out).
    virtual void getLastError(char* buffer, size_t& length) = 0;
    /// The status code of the answer, or of the failure.
    virtual EStatusCode getAPIStatusCode() = 0;
    /// Where the exchange stands now, without waiting.
    virtual Status getStatus() = 0;
    /// Blocks until the exchange has an outcome and returns it.
    virtual Status wait() = 0;
    /// Hands the promise back to the library; it must not be used afterwards.
    virtual void release() = 0;

protected:
    ~IPromise() = default;
};

class KVAPI_EXPORT IImage {
public:
    /// The pixels, row after row. Owned by the image, which the sensor owns until its next download.
    virtual uint16_t* getBufferData() = 0;
    /// The number of pixels (not bytes) in getBufferData().
    virtual uint32_t getBufferLength() = 0;
    /// The image's record (size, offset, binning, gain, exposure), by value.
    virtual TImageMetadata getMetadata() = 0;

protected:
    ~IImage() = default;
};

class KVAPI_EXPORT IImageExt {
public:
    /// The number of layers, one after the other in the buffer (two for dual-gain readouts).
    virtual size_t getLayerCount() = 0;
    /// The record of one layer, by value.
    virtual TLayerMetadata getLayerMetadata(uint32_t layer) = 0;
    /// Copies the exposure's mid-point time stamp (UTC text) into buffer (length: its size in, the text's length out).
    virtual void getExpMidpoint(char* buffer, size_t& length) = 0;

protected:
    ~IImageExt() = default;
};

namespace V2 {
class KVAPI_EXPORT IImage : public IImageExt {
public:
    class KVAPI_EXPORT IMetadataKey {
    public:
        enum Type : int32_t { UNKNOWN = 0, INT = 1, FLOAT = 2, DOUBLE = 3, STRING = 4, BOOL = 5 };

        /// The key's position in the image's list.
        virtual uint32_t id() = 0;
        /// The key's name. Owned by the image.
        virtual const char* key() = 0;
        /// The type of the value.
        virtual Type type() = 0;
        /// The value as the camera sent it, as text. Owned by the image.
        virtual const char* value() = 0;
        /// The value as an integer.
        virtual int asInt() = 0;
        /// The value as a float.
        virtual float asFloat() = 0;
        /// The value as a double.
        virtual double asDouble() = 0;
        /// The value as text. Owned by the image.
        virtual const char* asString() = 0;
        /// The value as a boolean.
        virtual bool asBool() = 0;

    protected:
        ~IMetadataKey() = default;
    };

    /// Whether the camera attached key/value metadata to the image.
    virtual bool hasMetadataKeys() = 0;
    /// The number of key/value pairs.
    virtual size_t getMetadataKeyCount() = 0;
    /// The pair at index, or null. Owned by the image.
    virtual IMetadataKey* getMetadataKey(size_t index) = 0;
    /// The pair with that key, or null. Owned by the image.
    virtual IMetadataKey* getMetadataKey(const char* key) = 0;

protected:
    ~IImage() = default;
};
}  // namespace V2

class KVAPI_EXPORT ISensor {
public:
    enum Model : uint32_t {
        RESERVED1 = 0,
        RESERVED2 = 1,
        ICX694 = 2,
        ICX814 = 3,
        CCD4710 = 4,
        CCD7700 = 5,
        RESERVED3 = 6,
        RESERVED4 = 7,
        RESERVED6 = 8,
        RESERVED5 = 9,
        KAF3200 = 10,
        KAF8300 = 11,
        RESERVED7 = 16,
        RESERVED8 = 17,
        RESERVEDB1 = 256,
        RESERVEDC1 = 512,
        GSENSE4040 = 768,
        GSENSE4040BSI = 769,
        P1300 = 1024,
        IMX428 = 1280,
        IMX428_7 = 1281,
        GSENSE2020 = 1536,
        IMX290 = 2048,
        IMX455 = 2304,
        IMX461 = 2305,
        InvalidSensorModel = 255
    };

    // Exposure state machine as the camera reports it.
    enum Status : uint32_t {
        Idle = 0,
        Trigger = 1,
        PreShutter = 2,
        DoShutterOpen = 3,
        Starting = 4,
        Exposing = 5,
        DoShutterClose = 6,
        Reading = 7,
        ReadyToDownload = 8,
        HomingShutter = 9,
        InvalidSensorState = 255
    };

    enum Setting : uint32_t {
        UseOverscan = 0,
        RBIPreflashDuration = 1,
        RBIPreflashFlushCount = 2,
        UseWindowHeater = 3,
        FanSpeed = 4,
        ToggleIRLEDs = 5,
        UseOnChipBinning = 6,
        UseExtTrigger = 7,
        AutoFanMode = 8,
        ShutterPolarity = 9,
        EnableStatusLED = 10,
        PartialExposureLength = 11,
        UseFWAsShutter = 12,
        AnalogGain0 = 13,
        AnalogGain1 = 14,
        ContinuousExposure = 15,
        SettingCount = 16,
        SoftwareBinMode = 268435456,
        SoftwareSettingCount = 268435457,
        FirstSensorSetting = 0,
        FirstSoftwareSetting = 268435456,
        InvalidSensorSetting = 255
    };

    enum SoftwareBinningMode : int32_t { SumAndClip = 0, Average = 1, Count = 2, First = 0, Default = 0 };

    enum CalibrationKey : uint32_t {
        EGain = 0,
        DriftStabilization = 1,
        TestPatternMode = 2,
        CalibrationCount = 3,
        FirstCalibrationKey = 0,
        InvalidCalibrationKey = 255
    };

    enum AdjustableGainMode : uint32_t {
        eAdjustableADCGain0 = 0,
        eAdjustableADCGain1 = 1,
        eAdjustableADCGainCount = 2,
        eAdjustableADCGainFirst = 0,
        eAdjustableGainBC4040HiGain = 0,
        eAdjustableGainBC4040LoGain = 1
    };

    struct Info {
        uint32_t id = 0;
        Model model = InvalidSensorModel;
        uint32_t pixelsX = 0;
        uint32_t pixelsY = 0;
        uint32_t numberOfChannelsAvailable = 0;
        FilterType filterType = InvalidFilterType;
        EFrameType frameType = InvalidFrameType;
        float pixelSizeX = 0.0f;
        float pixelSizeY = 0.0f;
        int32_t minCoolerSetpoint = 0;
        int32_t maxCoolerSetpoint = 0;
        uint32_t maxBinX = 0;
        uint32_t maxBinY = 0;
        float minExposureDuration = 0.0f;
        float exposurePrecision = 0.0f;
        bool hasRBIPreflash = false;
        uint8_t flag = 0;
    };

    struct Calibration {
        uint32_t substrateVoltage = 0;
        uint32_t channelsInUse = 0;
        uint32_t adcGains[4] = {};
        int32_t adcOffsets[4] = {};
        float eGain = 0.0f;
    };

    struct Settings {
        struct RBIPreflashSettings {
            int32_t duration = 0;
            int32_t flushes = 0;
        };
        RBIPreflashSettings rbiPreflash;
        int32_t fanSpeed = 0;
        bool useOverscan = false;
        bool useWindowHeater = false;
        bool enableIRLEDs = false;
        bool useOnChipBinning = false;
        bool useExtTrigger = false;
        bool autoFanSpeed = false;
        int32_t shutterPolarity = 0;
        bool enableStatusLED = false;
        int32_t partialExposureLength = 0;
        int32_t useFWAsShutter = 0;
    };

    /// The sensor's id in its camera (0 or 1).
    virtual uint32_t getSensorId() = 0;
    /// What the sensor is, as last read (queryInfo, initialisation), by value.
    virtual Info getInfo() = 0;
    /// The calibration values as last read (queryCalibration), by value.
    virtual Calibration getCalibration() = 0;
    /// The settings as last read or set, by value.
    virtual Settings getSettings() = 0;
    /// One setting's value as last read (querySetting) or set.
    virtual int getSetting(Setting setting) = 0;
    /// The subframe as last read (querySubframe) or set, by value.
    virtual TSubframe getSubframe() = 0;
    /// The image of the last download, or null. Owned by the sensor until its next download; valid while the gateway lives.
    virtual IImagePtr getImage() = 0;
    /// Reads the sensor's description from the camera. The promise is the caller's until it calls release().
    virtual IPromisePtr queryInfo() = 0;
    /// Reads one setting from the camera. The promise is the caller's until it calls release().
    virtual IPromisePtr querySetting(Setting setting) = 0;
    /// Reads the calibration values from the camera. The promise is the caller's until it calls release().
    virtual IPromisePtr queryCalibration() = 0;
    /// Reads one calibration value from the camera. The promise is the caller's until it calls release().
    virtual IPromisePtr queryCalibration(CalibrationKey key, int index) = 0;
    /// One calibration value as last read (queryCalibration with its key and index).
    virtual uint32_t getCalibration(CalibrationKey key, int index) = 0;
    /// Reads the subframe from the camera. The promise is the caller's until it calls release().
    virtual IPromisePtr querySubframe() = 0;
    /// Changes one setting in the camera. The promise is the caller's until it calls release().
    virtual IPromisePtr setSetting(Setting setting, int value) = 0;
    /// Sets the window the next exposure reads, with its binning. The promise is the caller's until it calls release().
    virtual IPromisePtr setSubframe(const TSubframe& subframe) = 0;
    /// Starts an exposure; it completes when the camera took the command, not when the image is ready. The promise is the caller's until it calls release().
    virtual IPromisePtr startExposure(const TExposureOptions& options) = 0;
    /// Starts an exposure with debug flags, images saved under path. The promise is the caller's until it calls release().
    virtual IPromisePtr DebugStartExposure(uint32_t flags, const char* path, const TExposureOptions& options) = 0;
    /// Downloads the finished image; getImage() has it once the promise completes. The promise is the caller's until it calls release().
    virtual IPromisePtr startDownload() = 0;
    /// Aborts the running exposure. The promise is the caller's until it calls release().
    virtual IPromisePtr abortExposure() = 0;
    /// Copies the readout modes' names, one per line, into buffer (length: its size in, the text's length out).
    virtual void getReadoutModes(char* buffer, size_t& length) = 0;
    /// Copies up to count adjustable gains of that kind into gains (count: room in, gains copied out).
    virtual void getAdjustableGains(AdjustableGainMode mode, int* gains, uint32_t& count) = 0;
    /// The number of adjustable gains of that kind (0: not adjustable).
    virtual uint32_t getAdjustableGainCount(AdjustableGainMode mode) = 0;
    /// The default adjustable gain of that kind.
    virtual uint32_t getDefaultAdjustableGain(AdjustableGainMode mode) = 0;

protected:
    ~ISensor() = default;
};

// Thermoelectric cooler.
class KVAPI_EXPORT ITEC {
public:
    /// Whether the cooler is on, as last reported.
    virtual bool getEnabled() = 0;
    /// The set-point in °C, as last set or reported.
    virtual float getSetpoint() = 0;
    /// The cooler's power in percent, as last reported.
    virtual float getCoolerPower() = 0;
    /// The sensor's temperature in °C, as last reported.
    virtual float getSensorThermopileTemperature() = 0;
    /// The heat sink's temperature in °C, as last reported.
    virtual float getHeatSinkThermopileTemperature() = 0;
    /// Switches the cooler on at setpoint °C, or off. The promise is the caller's until it calls release().
    virtual IPromisePtr setState(bool enable, float setpoint) = 0;

protected:
    ~ITEC() = default;
};

// Adaptive-optics unit.
class KVAPI_EXPORT IAO {
public:
    enum Status : uint32_t { Idle = 0, Busy = 1, Error = 2, InvalidAOStatus = 255 };
    enum Model : uint32_t { UnknownAOModel = 0, TT8 = 1, TTX = 2, InvalidAOModel = 255 };

    /// Finds the unit's model and limits and centres it. The promise is the caller's until it calls release().
    virtual IPromisePtr initialize() = 0;
    /// Reads the unit's status and position; while an image of this camera downloads, nothing is sent and the promise completes at once, the getters keeping what was last read. The promise is the caller's until it calls release().
    virtual IPromisePtr queryStatus() = 0;
    /// Moves the unit to (x, y), within its limits. The promise is the caller's until it calls release().
    virtual IPromisePtr setPosition(int16_t x, int16_t y) = 0;
    /// The unit's status as last read.
    virtual Status getStatus() = 0;
    /// The unit's position as last read, into x and y.
    virtual void getPosition(int16_t& x, int16_t& y) = 0;
    /// The unit's range of positions, into the four arguments.
    virtual void getLimits(size_t& minX, size_t& maxX, size_t& minY, size_t& maxY) = 0;
    /// The unit's model.
    virtual Model getModel() = 0;

protected:
    ~IAO() = default;
};

// Filter wheel.
class KVAPI_EXPORT IFW {
public:
    enum Model : uint32_t {
        UnknownFWModel = 0,
        TW2 = 1,
        TW5 = 2,
        TW8 = 3,
        TWL = 4,
        TW402 = 5,
        TW6A = 6,
        TW10 = 7,
        TW10_SERIAL = 8,
        TW9 = 9,
        TWL8 = 10,
        TWL8G = 11,
        TW1603 = 12,
        FW5_MX = 13,
        FW5_8300 = 14,
        FW8_8300 = 15,
        FW7_MX = 16,
        FW8_MT = 17,
        FW5_MF_DETENT = 18,
        Internal = 19,
        BFW16 = 20,
        BFW15 = 21,
        BFW14 = 22,
        BFW13 = 23,
        BFW12 = 24,
        BFW11 = 25,
        BFW10 = 26,
        BFW9 = 27,
        BFW8 = 28,
        BFW7 = 29,
        BFW6 = 30,
        BFW5 = 31,
        BFW4 = 32,
        BFW3 = 33,
        BFW2 = 34,
        InvalidFWModel = 255
    };
    enum Status : uint32_t { FWIdle = 0, FWBusy = 1, FWError = 2, InvalidFWStatus = 255 };

    /// Finds the wheel's model, slots and the wheels behind it. The promise is the caller's until it calls release().
    virtual IPromisePtr initialize() = 0;
    /// Reads the wheel's status and position; while an image of this camera downloads, nothing is sent and the promise completes at once, the getters keeping what was last read. The promise is the caller's until it calls release().
    virtual IPromisePtr queryStatus() = 0;
    /// The position as last read, from 0.
    virtual int getPosition() = 0;
    /// The wheel's status as last read.
    virtual Status getStatus() = 0;
    /// The wheel's model.
    virtual Model getModel() = 0;
    /// The number of positions (0: no wheel).
    virtual uint32_t getSlots() = 0;
    /// Turns the wheel to position, from 0. The promise is the caller's until it calls release().
    virtual IPromisePtr setPosition(int position) = 0;

protected:
    ~IFW() = default;
};

// A filter wheel with child wheels stacked behind it.
class KVAPI_EXPORT IFWExtended : public IFW {
public:
    /// The number of entries: the wheel itself (0) and the addresses behind it.
    virtual uint32_t getChildCount() = 0;
    /// The model of the wheel at that address.
    virtual Model getChildModel(uint32_t child) = 0;
    /// The number of positions of the wheel at that address.
    virtual uint32_t getChildSlots(uint32_t child) = 0;
    /// The display name of the wheel at that address. Owned by the library.
    virtual const char* getModelName(uint32_t child) = 0;

protected:
    ~IFWExtended() = default;
};

class KVAPI_EXPORT ICamera {
public:
    enum State : uint32_t { Uninitialized = 0, Initializing = 1, Ready = 2, Error = 3 };

    enum Model : uint32_t {
        Brisa = 0,
        BrisaPro = 1,
        Reserved2 = 2,
        BrisaCMOS = 3,
        Vireo = 4,
        MTC = 5,
        BrisaBC2020 = 6,
        VireoE = 7,
        VireoC = 8,
        BrisaBC455 = 9,
        Reserved9 = 10,
        BrisaBC461 = 11,
        InvalidCameraModel = 255,
        Reserved1 = 1,
        Reserved3 = 3,
        Reserved4 = 4,
        Reserved5 = 5,
        Reserved6 = 6,
        Reserved7 = 7,
        Reserved8 = 8,
        Reserved10 = 11,
        VireoP3 = 7,
        Vireo4 = 8
    };

    enum Capability : uint32_t {
        eSupportsFan = 0,
        eSupportsCooler = 1,
        eSupportsCoolerTemp = 2,
        eSupportsHeatSinkTemp = 3,
        eSupportsAdaptiveOptics = 4,
        eSupportsFilterWheel = 5,
        eSupportsGuidePort = 6,
        eSupportsWiFi = 7,
        eSupportsDefogHeater = 8,
        eSupportsSensorGainOffset = 9,
        eSupportsInternalStacking = 10,
        eSupportsFastContinuousReadout = 11,
        eSupportsShutter = 12,
        eSupportsPrecisionCoolerPower = 13,
        eSupportsExtendedStartDownload = 14,
        eSupportsInputVoltage = 15,
        eSupportsOverscan = 16,
        eSupportsOnChipBinning = 17,
        eSupportsAdjustableGain = 18,
        eSupportsPeripheralInfo = 19,
        eSupportsFibreXferProtocol = 20,
        eSupportsMetadataKeys = 21,
        CameraCapabilityCount = 22,
        eSupportsSoftwareBinMode = 268435456,
        SoftwareCapabilityCount = 268435457,
        FirstSoftwareCapability = 268435456,
        InvalidCameraCapability = 255
    };

    // The last status answer.
    struct Status {
        ISensor::Status mainSensorState = ISensor::InvalidSensorState;
        ISensor::Status extSensorState = ISensor::InvalidSensorState;
        float sensorTemperature = 0.0f;
        float coolerPower = 0.0f;
        float heatSinkTemperature = 0.0f;
        float inputVoltage = 0.0f;
        uint32_t pulseGuideStatus = 0;  // bits of PulseGuideStatus
        uint32_t flag = 0;
        EShutterStatus shutterStatus = ShutterUninitialized;
    };

    // The camera's identity.
    struct Info {
        Model model = InvalidCameraModel;
        uint32_t serialNumber = 0;
        uint32_t firmwareRevision = 0;
        uint32_t wifiFirmwareRevision = 0;
        uint8_t numberOfSensors = 0;
    };

    /// Cameras are destroyed by their gateway, never by the application.
    virtual ~ICamera() = default;
    /// Reads status, capabilities and sensors and makes the components; true once the camera is Ready.
    virtual bool initialize() = 0;
    /// Reads the camera's identity. The promise is the caller's until it calls release().
    virtual IPromisePtr queryInfo() = 0;
    /// Reads the camera's status (sensor states, temperatures, guide port); while an image downloads, nothing is sent and the promise completes at once, getStatus() keeping the status last read. The promise is the caller's until it calls release().
    virtual IPromisePtr queryStatus() = 0;
    /// Reads the camera's Wi-Fi settings. The promise is the caller's until it calls release().
    virtual IPromisePtr queryNetworkSettings() = 0;
    /// Asks the camera whether it has a capability. The promise is the caller's until it calls release().
    virtual IPromisePtr queryCapability(Capability capability) = 0;
    /// Starts a guide pulse of duration ms in that direction; abort stops a running pulse on that axis instead. During an image download it is sent at once and reaches the camera between the image's packets. The promise is the caller's until it calls release().
    virtual IPromisePtr pulseGuide(EPulseGuideDirection direction, uint32_t duration, bool abort) = 0;
    /// Changes the camera's Wi-Fi settings. The promise is the caller's until it calls release().
    virtual IPromisePtr setNetworkSettings(const TNetworkSettings& settings) = 0;
    /// The camera's identity as last read, by value.
    virtual Info getInfo() = 0;
    /// Copies the serial text into buffer (length: its size in, the text's length out).
    virtual void getSerial(char* buffer, size_t& length) = 0;
    /// How the camera is connected.
    virtual EEndpointType getConnectionType() = 0;
    /// Copies a text naming the connection (address and port) into buffer (length: its size in, the text's length out).
    virtual void getConnectionInfo(char* buffer, size_t& length) = 0;
    /// The status as last read, by value.
    virtual Status getStatus() = 0;
    /// Whether the camera has the capability, as last read.
    virtual bool getCapability(Capability capability) = 0;
    /// The Wi-Fi settings as last read, by value.
    virtual TNetworkSettings getNetworkSettings() = 0;
    /// Sensor index, or null. Owned by the camera; valid while the gateway lives.
    virtual ISensorPtr getSensor(uint32_t index) = 0;
    /// The cooler, or null. Owned by the camera; valid while the gateway lives.
    virtual ITECPtr getTEC() = 0;
    /// The adaptive-optics unit, or null. Owned by the camera; valid while the gateway lives.
    virtual IAOPtr getAO() = 0;
    /// The filter wheel, or null. Owned by the camera; valid while the gateway lives.
    virtual IFWPtr getFW() = 0;
};

// Log level control, implemented by the gateway.
class KVAPI_EXPORT IDebugControl {
public:
    enum Setting : uint32_t { Enable = 0, Count = 1, Last = 0, First = 0 };

    /// Changes a debug setting (Enable: the log level, 0 to 5).
    virtual void setDebugSetting(Setting setting, int value) = 0;
    /// A debug setting's value.
    virtual int getDebugSetting(Setting setting) = 0;
    /// Whether the library has that debug setting.
    virtual bool hasDebugSetting(Setting setting) = 0;

protected:
    ~IDebugControl() = default;
};

// The registry of cameras and the application's first object.
class KVAPI_EXPORT IGateway {
public:
    /// The gateway is given back with deleteGateway, never deleted by the application.
    virtual ~IGateway() = default;
    /// How to name the camera with that serial number among those found.
    virtual TConnectionDetails getCameraConnectionDetails(uint32_t serialNumber) = 0;
    /// The camera the details name, or null. Owned by the gateway.
    virtual ICameraPtr getCamera(TConnectionDetails details) = 0;
    /// Looks for cameras on USB and USB3 and registers those found.
    virtual void queryUSBCameras() = 0;
    /// The number of USB cameras found.
    virtual size_t getUSBCameraCount() = 0;
    /// USB camera index, or null. Owned by the gateway.
    virtual ICameraPtr getUSBCamera(uint32_t index) = 0;
    /// Broadcasts discovery on every local network and registers the cameras that answer.
    virtual void queryNetCameras() = 0;
    /// Asks the camera at that address and port, on a local network or through a route, and registers it
    /// alone when it answers (within the 2 s an answer is waited for). 0.0.0.0 and 255.255.255.255 ask
    /// every local network, as queryNetCameras() does; a null address is queryNetCameras().
    virtual void queryNetCamera(const char* ipAddress, size_t port) = 0;
    /// The number of network cameras found.
    virtual size_t getNetCameraCount() = 0;
    /// Network camera index, or null. Owned by the gateway.
    virtual ICameraPtr getNetCamera(uint32_t index) = 0;
    /// The network camera at that address and port, or null. Owned by the gateway.
    virtual ICameraPtr getNetCamera(const char* ipAddress, uint32_t port) = 0;
    /// The protocol revision the library speaks.
    virtual size_t getCommProtocolVersion() = 0;
    /// Makes each camera's debug folder and reads its debug settings.
    virtual void initFitsDebugSettings() = 0;
    /// Reads a network configuration file (net.yml) and applies it.
    virtual void initNetworkConfig(const char* path) = 0;
};

namespace V2 {
class KVAPI_EXPORT IConnectionManager {
public:
    /// Whether the camera is marked connected.
    virtual bool getConnection() = 0;
    /// Marks the camera connected or not.
    virtual void setConnection(bool connected) = 0;

protected:
    ~IConnectionManager() = default;
};

class KVAPI_EXPORT IFirmwareManager {
public:
    /// Uploads the FPGA firmware file at path into the camera's flash. The promise is the caller's until it calls release().
    virtual IPromisePtr upload(const char* path) = 0;
    /// The upload's progress, as text. Owned by the camera.
    virtual const char* getFPGAWorkerStatus() = 0;

protected:
    ~IFirmwareManager() = default;
};
}  // namespace V2

/// True for the CMOS platforms whose firmware and download follow the IMX scheme.
inline bool isIMXPlatform(ICamera::Model model) {
    return model == ICamera::BrisaBC455 || model == ICamera::BrisaBC461;
}

/// The protocol revision of a camera, from its model and firmware revision.
KVAPI_EXPORT int getProtocolRevision(ICamera::Info info);

}  // namespace kv

/// The process's single gateway, owned by the library (give it back with deleteGateway); each call adds one to its use count. The only
/// exception it raises is std::invalid_argument, with no gateway made, for a MAC
/// address shorter than 17 characters in $HOME/.kvapi/net.yml. A home folder it
/// cannot use leaves the library without its log and settings files.
extern "C" KVAPI_EXPORT kv::IGateway* getGateway();
/// Drops one use of the gateway; the last one destroys it.
extern "C" KVAPI_EXPORT void deleteGateway(kv::IGateway* gateway);

#endif  // KVAPI_KVAPI_H
