// The camera's factory operations (serial number, configuration flash,
// memory) with their answers, and the firmware upload. Part of class Camera:
// the application reaches them through the camera's own factory interface.
#include "camera/Camera.h"

#include "KVSerialNumbers/ColorCodes.h"
#include "KVSerialNumbers/SerialDecoderFactory.h"
#include "base/ThreadNaming.h"
#include "camera/FirmwareData.h"
#include "protocol/bodies/config/BulkUploadRequestBody.h"
#include "protocol/bodies/config/ConfigControlRequestBody.h"
#include "protocol/bodies/config/ConfigControlResponseBody.h"
#include "protocol/bodies/config/ConfigDataDownloadExtRequestBody.h"
#include "protocol/bodies/config/ConfigDataDownloadExtResponseBody.h"
#include "protocol/bodies/config/ConfigDataDownloadRequestBody.h"
#include "protocol/bodies/config/ConfigDataDownloadResponseBody.h"
#include "protocol/bodies/config/ConfigDataUploadRequestBody.h"
#include "protocol/bodies/config/ReadMemoryConfigResponseBody.h"
#include "protocol/bodies/config/ReadMemoryWordRequestBody.h"
#include "protocol/bodies/config/ReadMemoryWordResponseBody.h"
#include "protocol/bodies/config/SetSerialNumberRequestBody.h"
#include "protocol/bodies/config/WriteMemoryConfigRequestBody.h"
#include "protocol/frame/KVProtocol.h"
#include "protocol/frame/Message.h"
#include "transport/Comm.h"
#include "transport/Promise.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kv {

namespace {

// Only setConfigData throws c_invalidBlock through fail(). The read-back check answers with
// c_invalidReadBack and the busy check with c_uploadRunning, each on a promise that is already
// completed, so nothing is thrown for those.
constexpr const char* c_invalidBlock = "Invalid data buffer supplied for firmware upload";
constexpr const char* c_invalidReadBack = "Invalid data length requested for configuration data download";
constexpr const char* c_uploadRunning = "A firmware upload is already running on this camera.";
// The index takes the low 12 bits of the serial word, matching the 0xFFF mask in setSerial, so
// 4096 values fit (0 to 4095).
constexpr uint32_t c_indexLimit = 4096;

// This is the Gregorian rule: 2000 is a leap year because it divides by 400, and 2100 is not. Only
// 2000 to 2099 reach this function, so in practice the test comes down to year % 4.
bool isLeapYear(uint32_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Empty when colour, date (YYYYMMDD) and index make a serial number; otherwise why not.
std::string serialPartsProblem(uint32_t colour, uint32_t date, uint32_t index)
{
    // February is listed with 29 days, so the table alone accepts 29 February; the leap-year test
    // below then rejects it in common years. The table is indexed with month - 1 only after month
    // has passed its 1 to 12 checks, because || evaluates from left to right.
    static const uint32_t c_days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (colour > static_cast<uint32_t>(ColorCodes::Last)) {
        return "the colour must be 0 (mono), 1 (colour) or 2 (sparse colour)";
    }
    // Example: 20240315 splits into year 2024, month 3 and day 15. A date such as 20241301 fails
    // on month 13.
    const uint32_t year = date / 10000;
    const uint32_t month = date / 100 % 100;
    const uint32_t day = date % 100;
    // The serial keeps two digits of the year.
    if (year < 2000 || year > 2099 || month < 1 || month > 12 || day < 1 || day > c_days[month - 1] ||
        (month == 2 && day == 29 && !isLeapYear(year))) {
        return "the date must be a day of the years 2000 to 2099, written YYYYMMDD";
    }
    if (index >= c_indexLimit) {
        return "the index must be 0 to 4095";
    }
    // An empty result means colour, date and index all passed.
    return std::string();
}

// The failure comes back through the same promise interface the caller already waits on, but no
// request is built or queued, so nothing reaches the transport.
IPromisePtr refused(EStatusCode code, const std::string& text)
{
    return Promise::Completed(IPromise::Error, code, text);
}

} // namespace

IPromisePtr Camera::unlockFactoryFunctions()
{
    // The unlock request is queued at High priority with nothing to fill in.
    return newRequest(UnlockSpecialCommands, High, "Camera::UnlockSpecialCommands").queue();
}

// Both setSerial overloads end here once their input is checked. The 32-bit word goes into the
// request body when the body has the expected type, and the request is queued either way.
IPromisePtr Camera::sendSerialNumber(uint32_t serialNumber)
{
    Request request = newRequest(SetSerialNumber, High, "Camera::SetSerialNumber");
    if (const auto body = request.body<V1::SetSerialNumberRequestBody>()) {
        body->setSerialNumber(serialNumber);
    }
    return request.queue();
}

IPromisePtr Camera::setSerial(uint32_t colour, uint32_t date, uint32_t index)
{
    // This call is made for its throw: a camera without a transport logs and throws here, before
    // any validation or logging of the serial parts.
    getCommRef();
    const std::string problem = serialPartsProblem(colour, date, index);
    if (!problem.empty()) {
        log(logging::eERRORL1, "Invalid serial number: " + problem);
        return refused(InvalidParameter, "Invalid serial number: " + problem);
    }
    // The word packs the year's last two digits from bit 25, the month in bits 21-24, the day in
    // bits 16-20, the colour in bits 14-15 and the index in bits 0-11; bits 12-13 stay zero.
    // Example: colour 1, date 20240315, index 7 gives 24<<25 | 3<<21 | 15<<16 | 1<<14 | 7 =
    // 0x306F4007.
    const uint32_t year = date / 10000 % 100;
    const uint32_t month = date / 100 % 100;
    const uint32_t day = date % 100;
    const uint32_t word = (year << 25) | ((month << 21) & 0x1E00000) | ((day << 16) & 0x1F0000) |
                          ((colour << 14) & 0xFFFF) | (index & 0xFFF);
    return sendSerialNumber(word);
}

IPromisePtr Camera::setSerial(const char* serial, size_t length)
{
    getCommRef();
    // The text ends at its terminating zero or after `length` bytes, whichever comes first.
    const std::string text = serial == nullptr ? std::string() : std::string(serial, strnlen(serial, length));
    // A null decoder means the text matched no serial format the factory knows, including an empty
    // text from a null pointer.
    const std::unique_ptr<ISerialDecoder> decoder = SerialDecoderFactory::create(text);
    if (!decoder) {
        log(logging::eERRORL1, "Invalid serial number format");
        return refused(InvalidParameter, "Invalid serial number format");
    }
    ICamera::Model camera = ICamera::InvalidCameraModel;
    ISensor::Model sensor = ISensor::InvalidSensorModel;
    // The model check runs only when a camera descriptor can be read from the text; otherwise the
    // serial is sent unchecked. Models are compared through firmware::effectiveModel, so two
    // models that map to the same effective model count as a match.
    if (ISerialDecoder::getCameraDescriptor(text, camera, sensor) &&
        firmware::effectiveModel(camera) != firmware::effectiveModel(getInfo().model)) {
        const std::string message = "Invalid serial number: " + text + " names another camera model";
        log(logging::eERRORL1, message);
        return refused(InvalidParameter, message);
    }
    // The decoder's numeric value is narrowed to the 32-bit word the request carries.
    return sendSerialNumber(static_cast<uint32_t>(static_cast<size_t>(*decoder)));
}

IPromisePtr Camera::queryConfigStatus()
{
    // A status query is simply the flashReadStatus command with parameter 0. Its answer lands in
    // configStatus through onConfigControlResponse.
    return execConfigCommand(flashReadStatus, 0);
}

IPromisePtr Camera::execConfigCommand(ConfigControlCommand command, uint8_t parameter)
{
    // The request keeps the command, which onConfigControlResponse reads back from the context to
    // learn what an answer refers to.
    Request request = newRequest(ConfigControl, High, "Camera::setConfigStatus");
    if (const auto body = request.body<V1::ConfigControlRequestBody>()) {
        body->setCommand(command);
        body->setParameter(parameter);
    }
    return request.queue();
}

Camera::ConfigStatus Camera::getConfigStatus()
{
    // The answer handlers write these values under the same mutex, so each getter returns a
    // consistent copy.
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_factory.configStatus;
}

IPromisePtr Camera::queryReadMemoryWord(ReadMemory::Query query)
{
    Request request = newRequest(ReadMemoryWord, Medium, "Camera::queryReadMemoryWord");
    if (const auto body = request.body<V1::ReadMemoryWordRequestBody>()) {
        body->setAddress(query.address);
    }
    return request.queue();
}

ReadMemory::Buffer Camera::getReadMemoryBuffer()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_factory.readMemory;
}

IPromisePtr Camera::queryConfigDataDownload(ConfigData::Query query)
{
    getCommRef();
    // IMX-platform models use the large-block read-back (up to c_configDataExtCapacity bytes);
    // every other model uses the small one. Example: a request for 5000 bytes on an IMX model is
    // refused with InvalidParameter and no request is queued.
    if (isIMXPlatform(getInfo().model)) {
        // The read-back buffer never grows: a pointer handed out stays valid.
        if (query.dataLength > c_configDataExtCapacity) {
            log(logging::eERRORL1, c_invalidReadBack);
            return refused(InvalidParameter, c_invalidReadBack);
        }
        Request request = newRequest(ConfigDataDownloadExt, Medium, "Camera::queryConfigDataDownload");
        if (const auto body = request.body<V2::ConfigDataDownloadExtRequestBody>()) {
            body->setAddress(query.address);
            body->setDataLength(query.dataLength);
        }
        return request.queue();
    }
    // The small answer holds 104 bytes; the length on the wire is 8 bits.
    if (query.dataLength > sizeof(ConfigData::Buffer::data)) {
        log(logging::eERRORL1, c_invalidReadBack);
        return refused(InvalidParameter, c_invalidReadBack);
    }
    Request request = newRequest(ConfigDataDownload, Medium, "Camera::queryConfigDataDownload");
    if (const auto body = request.body<V1::ConfigDataDownloadRequestBody>()) {
        body->setAddress(query.address);
        // After the size check above, the length fits the 8-bit wire field, so the cast cannot
        // truncate it.
        body->setDataLength(static_cast<uint8_t>(query.dataLength));
    }
    return request.queue();
}

IPromisePtr Camera::setConfigData(uint32_t address, unsigned char* data, size_t length)
{
    getCommRef();
    // The size limit depends on which protocol the model uses. Unlike the read-back checks, a bad
    // block goes through fail(), which logs and throws instead of returning a refused promise. A
    // null pointer with length 0 passes and sends an empty block.
    const bool large = isIMXPlatform(getInfo().model);
    const size_t limit = large ? V2::BulkUploadRequestBody::c_maxDataLength : V1::ConfigDataUploadRequestBody::c_maxDataLength;
    if (length > limit || (data == nullptr && length > 0)) {
        fail(c_invalidBlock);
    }
    if (large) {
        Request request = newRequest(BulkUpload, High, "Camera::BulkUpload");
        if (const auto body = request.body<V2::BulkUploadRequestBody>()) {
            body->setAddress(address);
            body->setData(data, length);
        }
        // Only the bulk write sets its own timeout of 10000 on the request's promise. It is set
        // before queue() so that it applies from the moment the request is sent.
        request.context()->getPromise()->setTimeout(10000);
        return request.queue();
    }
    Request request = newRequest(ConfigDataUpload, High, "Camera::ConfigDataUpload");
    if (const auto body = request.body<V1::ConfigDataUploadRequestBody>()) {
        body->setAddress(address);
        body->setData(data, length);
    }
    return request.queue();
}

ConfigData::Buffer Camera::getConfigDataBuffer()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_factory.configData;
}

// On IMX models, data stays null until the first large read-back creates the buffer. The length is
// the last answer's size capped at capacity, so an answer of 5000 bytes reports 4096. On other
// models only data is set and length is left as the caller passed it.
void Camera::getConfigDataExtBuffer(unsigned char*& data, size_t& length)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    // Lent, never given: the caller's own buffer is never freed here, and the
    // camera's stays valid as long as the camera.
    if (isIMXPlatform(m_info.model)) {
        data = m_factory.configDataExt.get();
        length = std::min(m_factory.configDataExtLength, c_configDataExtCapacity);
        return;
    }
    data = m_factory.configData.data;
}

// The two protocols check differently. A large read-back copies only when the last answer held
// exactly `length` bytes. A small one copies when at least `length` bytes came and they fit the
// buffer. Example: after a 60-byte small answer, asking for 40 copies the first 40 bytes, while
// asking for 64 returns false.
bool Camera::copyConfigDataReadBack(size_t length, std::vector<unsigned char>& out)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    if (isIMXPlatform(m_info.model)) {
        const unsigned char* const buffer = m_factory.configDataExt.get();
        if (buffer == nullptr || m_factory.configDataExtReceived != length) {
            return false;
        }
        out.assign(buffer, buffer + length);
        return true;
    }
    if (length > sizeof(m_factory.configData.data) || m_factory.configDataReceived < length) {
        return false;
    }
    out.assign(m_factory.configData.data, m_factory.configData.data + length);
    return true;
}

IPromisePtr Camera::queryMemoryConfig()
{
    Request request = newRequest(ReadMemoryConfig, Medium, "Camera::queryMemoryConfig");
    // The camera's protocol revision is set on both the outgoing body and the response body the
    // context expects, so both sides use that revision's layout.
    const size_t revision = static_cast<size_t>(getProtocolRevision(getInfo()));
    request.message().getBody()->setProtocolVersion(revision);
    if (const auto body = request.context()->getResponse()->getBody()) {
        body->setProtocolVersion(revision);
    }
    return request.queue();
}

IPromisePtr Camera::setMemoryConfig(MemoryConfig::Payload payload)
{
    Request request = newRequest(WriteMemoryConfig, Medium, "Camera::setMemoryConfig");
    if (const auto body = request.body<V1::WriteMemoryConfigRequestBody>()) {
        // The write body takes the same revision as the read, taken from getInfo(), before the
        // payload is written into it.
        body->setProtocolVersion(static_cast<size_t>(getProtocolRevision(getInfo())));
        body->setData(payload);
    }
    return request.queue();
}

MemoryConfig::Payload Camera::getMemoryConfig()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_factory.memoryConfig;
}

// --- factory answers --------------------------------------------------------

bool Camera::onConfigControlResponse(const Message& response, const EndpointPtr& sender,
                                     const MessageContextPtr& context)
{
    // Every answer handler in this file returns false and changes nothing when the sender is not
    // this camera's endpoint or the body has the wrong type.
    if (!isFromCamera(sender)) {
        return false;
    }
    const auto body = response.getTypedBody<V1::ConfigControlResponseBody>();
    // The answer alone does not say which command it answers, so the request is read back from the
    // context. Only the read-status and write-status commands store a result; any other command is
    // acknowledged with nothing stored.
    const auto request =
        context && context->getRequest() ? context->getRequest()->getTypedBody<V1::ConfigControlRequestBody>() : nullptr;
    if (!body || !request) {
        return false;
    }
    const ConfigControlCommand command = request->getCommand();
    if (command == flashReadStatus || command == flashWriteStatus) {
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        m_factory.configStatus = static_cast<ConfigStatus>(body->getStatusRequest());
    }
    return true;
}

bool Camera::onConfigDataDownload(const Message& response, const EndpointPtr& sender)
{
    if (!isFromCamera(sender)) {
        return false;
    }
    const auto body = response.getTypedBody<V1::ConfigDataDownloadResponseBody>();
    if (!body) {
        return false;
    }
    const IOBufferPtr& bytes = response.getBodyBuffer();
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    // The whole buffer is always copied. configDataReceived records how many bytes actually came,
    // and a missing body buffer counts as 0, which copyConfigDataReadBack then checks against.
    std::memcpy(m_factory.configData.data, body->getData().data(), sizeof(m_factory.configData.data));
    // A short answer is seen as such, not as data followed by zeros.
    m_factory.configDataReceived = bytes ? bytes->length : 0;
    return true;
}

bool Camera::onConfigDataDownloadExt(const Message& response, const EndpointPtr& sender)
{
    if (!isFromCamera(sender)) {
        return false;
    }
    const auto body = response.getTypedBody<V2::ConfigDataDownloadExtResponseBody>();
    if (!body) {
        return false;
    }
    const auto& payload = body->getPayload();
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    // The buffer is created once, zero-filled, at the first large answer and never reset, so a
    // pointer lent by getConfigDataExtBuffer stays valid. Both lengths record the full payload
    // size even when it exceeds capacity.
    if (!m_factory.configDataExt) {
        m_factory.configDataExt.reset(new unsigned char[c_configDataExtCapacity]());
    }
    // More than the buffer holds is kept only as far as it fits; the length says what came.
    if (!payload.empty()) {
        std::memcpy(m_factory.configDataExt.get(), payload.data(), std::min(payload.size(), c_configDataExtCapacity));
    }
    m_factory.configDataExtLength = payload.size();
    m_factory.configDataExtReceived = payload.size();
    return true;
}

bool Camera::onReadMemoryWord(const Message& response, const EndpointPtr& sender)
{
    if (!isFromCamera(sender)) {
        return false;
    }
    const auto body = response.getTypedBody<V1::ReadMemoryWordResponseBody>();
    if (!body) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_factory.readMemory = body->getData();
    return true;
}

bool Camera::onReadMemoryConfig(const Message& response, const EndpointPtr& sender)
{
    if (!isFromCamera(sender)) {
        return false;
    }
    if (!response.getTypedBody<V1::ReadMemoryConfigResponseBody>()) {
        return false;
    }
    // A received frame is parsed at the first layout: read it again with the camera's revision.
    const size_t revision = static_cast<size_t>(getProtocolRevision(getInfo()));
    // The stored body was parsed with the first layout, so the buffer is parsed again with the
    // camera's revision. An answer whose byte count does not match that revision's layout is
    // rejected, and the previous memoryConfig stays.
    const V1::ReadMemoryConfigResponseBody record(response.getBodyBuffer(), revision);
    const IOBufferPtr& bytes = response.getBodyBuffer();
    if (!bytes || bytes->length != record.getBufferLength()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_factory.memoryConfig = record.getData();
    return true;
}

// --- firmware upload --------------------------------------------------------

IPromisePtr Camera::upload(const char* path)
{
    // uploadMutex serialises upload() calls. uploadInProgress is set under this lock before the
    // thread starts, so a second call cannot slip in between the check and the start.
    std::lock_guard<std::mutex> guard(m_factory.uploadMutex);
    if (m_factory.uploadInProgress.load()) {
        // Never a second worker beside the first, and never the first one's promise.
        log(logging::eERRORL1, c_uploadRunning);
        return refused(DeviceBusy, c_uploadRunning);
    }
    // A worker that has finished but was never joined is joined here. Assigning a new std::thread
    // to a joinable one would call std::terminate.
    if (m_factory.worker.joinable()) {
        m_factory.worker.join();
    }
    const std::string file = path == nullptr ? std::string() : std::string(path);
    const PromisePtr promise = std::make_shared<Promise>();
    promise->setStatus(IPromise::Executing);
    // The promise is kept in uploadPromises for the camera's lifetime and never removed, so the
    // pointer returned below stays valid for the caller.
    m_factory.uploadPromises.push_back(promise);
    m_factory.uploadInProgress.store(true);
    m_factory.worker = std::thread(&Camera::uploadWorker, this, promise, file);
    return promise.get();
}

void Camera::uploadWorker(PromisePtr promise, std::string path)
{
    SetThreadName("FPGA upload", 0);
    // The limits are copied under the values mutex at the start, so a later setUploadLimits call
    // does not change an upload that is already running. stopUpload is shared by reference with
    // FirmwareUpload.
    FirmwareUpload::Limits limits;
    {
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        limits = m_factory.uploadLimits;
    }
    FirmwareUpload upload(*this, *promise, std::move(path), limits, m_factory.stopUpload);
    const std::string failure = upload.run();
    if (!failure.empty()) {
        log(logging::eERRORL1, "Firmware upload failed: " + failure);
    }
    // The progress text is cleared whether the upload succeeded or failed, before the promise
    // settles.
    setFPGAWorkerStatus("");
    // Cleared before the promise settles: whoever sees the outcome may start the next upload.
    m_factory.uploadInProgress.store(false);
    if (failure.empty()) {
        promise->set_value("");
    } else {
        // A failed upload settles its promise with DeviceError and the failure text that was also
        // logged above.
        promise->setErrorCode(DeviceError);
        promise->setError(failure, true);
    }
}

const char* Camera::getFPGAWorkerStatus()
{
    // Each calling thread keeps its own copy, valid until its next call: the
    // worker may change the text at any time.
    thread_local std::string copy;
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    copy = m_factory.workerStatus;
    return copy.c_str();
}

void Camera::setFPGAWorkerStatus(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_factory.workerStatus = text;
}

void Camera::setUploadLimits(const FirmwareUpload::Limits& limits)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_factory.uploadLimits = limits;
}

} // namespace kv
