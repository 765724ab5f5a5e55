#include "firmware/FactoryAnswers.h"

#include "firmware/FrameCodec.h"
#include "firmware/Firmware.h"
#include "protocol/bodies/config/BulkUploadRequestBody.h"
#include "protocol/bodies/config/ConfigControlExtRequestBody.h"
#include "protocol/bodies/config/ConfigControlRequestBody.h"
#include "protocol/bodies/config/ConfigControlResponseBody.h"
#include "protocol/bodies/config/ConfigDataDownloadExtRequestBody.h"
#include "protocol/bodies/config/ConfigDataDownloadRequestBody.h"
#include "protocol/bodies/config/ConfigDataDownloadResponseBody.h"
#include "protocol/bodies/config/ConfigDataUploadRequestBody.h"
#include "protocol/bodies/config/ReadMemoryConfigResponseBody.h"
#include "protocol/bodies/config/ReadMemoryWordRequestBody.h"
#include "protocol/bodies/config/ReadMemoryWordResponseBody.h"
#include "protocol/bodies/config/SetSerialNumberRequestBody.h"
#include "protocol/bodies/config/WriteMemoryConfigRequestBody.h"
#include "protocol/bodies/config/WriteMemoryWordRequestBody.h"
#include "protocol/frame/KVProtocol.h"

#include <utility>
#include <vector>

namespace kvsim {

using kv::IOBuffer;
using kv::IOBufferPtr;
namespace V1 = kv::V1;

namespace {

// The largest block a large-block read-back hands out, as the largest write.
constexpr uint32_t c_largestReadBack = 4096;

// The answer to ConfigDataDownloadExt: the bytes alone, without a length in front.
class ReadBackBody : public V1::BaseBody {
public:
    explicit ReadBackBody(std::vector<unsigned char> bytes)
        : BaseBody(kv::Cmd, kv::ConfigDataDownloadExt), m_bytes(std::move(bytes))
    {
    }
    IOBufferPtr getBuffer() const override
    {
        if (m_bytes.empty())
            return IOBuffer::newBuffer(0);
        return IOBuffer::newBuffer(reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size());
    }
    void setBuffer(const IOBufferPtr& buffer) override
    {
        m_bytes.assign(buffer->data, buffer->data + buffer->length);
    }
    size_t getBufferLength() const override { return m_bytes.size(); }

private:
    std::vector<unsigned char> m_bytes;
};


} // namespace

FactoryAnswers::FactoryAnswers(Firmware& firmware, CameraConfig& config)
    : m_firmware(firmware), m_config(config), m_flash(config.model, config.flash, config.firmwareRevision)
{
    for (size_t i = 0; i < m_memoryWords.size(); ++i)
        m_memoryWords[i] = static_cast<uint16_t>(0x5A00 + i);
    m_memoryConfig.offsetA = 100;
    m_memoryConfig.offsetB = 110;
    m_memoryConfig.offsetC = 120;
    m_memoryConfig.gainA = 10;
    m_memoryConfig.gainB = 11;
    m_memoryConfig.gainC = 12;
    m_memoryConfig.eGainIMG = 1.5f;
    m_memoryConfig.eGainTRK = 2.5f;
    m_memoryConfig.coolerCutoffThreshold = 90;
    m_memoryConfig.subVolt = 3300;
}

void FactoryAnswers::adoptFlashImage()
{
    if (const auto revision = m_flash.userImageRevision())
        m_config.firmwareRevision = *revision;
}

Outcome FactoryAnswers::answerFlash(const RequestFrame& request, TimePoint now)
{
    kv::EStatusCode status = kv::Success;
    kv::ConfigControlCommand command = kv::flashReadStatus;
    uint32_t parameter = 0;
    if (request.bodyType == kv::ConfigControlExt) {
        const auto body = FrameCodec::body<kv::V2::ConfigControlExtRequestBody>(request, status);
        if (!body)
            return Outcome::error(status);
        command = static_cast<kv::ConfigControlCommand>(body->getCommand());
        parameter = body->getParameter();
    } else {
        const auto body = FrameCodec::body<V1::ConfigControlRequestBody>(request, status);
        if (!body)
            return Outcome::error(status);
        command = body->getCommand();
        parameter = body->getParameter();
    }
    uint8_t flashStatus = 0;
    switch (command) {
    case kv::flashReadStatus:
        status = m_flash.readStatus(now, flashStatus);
        break;
    case kv::flashWriteStatus: {
        const bool wasProtected = m_flash.isProtected();
        status = parameter > 0xFF ? kv::InvalidParameter
                                  : m_flash.writeStatus(static_cast<uint8_t>(parameter), now, flashStatus);
        // Locked again after a change: the camera now runs what was written.
        if (status == kv::Success && !wasProtected && m_flash.isProtected())
            adoptFlashImage();
        break;
    }
    case kv::flashSectorErase:
        status = m_flash.eraseSector(parameter, now);
        break;
    case kv::flashErasePartition:
        status = m_flash.erasePartition(now);
        break;
    default:
        status = kv::InvalidParameter;
        break;
    }
    if (status != kv::Success)
        return Outcome::error(status);
    auto answer = std::make_shared<V1::ConfigControlResponseBody>(static_cast<kv::BodyType>(request.bodyType));
    answer->setStatusRequest(flashStatus);
    return Outcome::ok(answer);
}

Outcome FactoryAnswers::answerFlashTransfer(const RequestFrame& request, TimePoint now)
{
    // Each model has one form of each: the IMX platform the large blocks, the others the small.
    const bool large = kv::isIMXPlatform(m_config.model);
    const bool largeForm = request.bodyType == kv::BulkUpload || request.bodyType == kv::ConfigDataDownloadExt;
    if (large != largeForm)
        return Outcome::error(kv::UnsupportedBodyType);
    kv::EStatusCode status = kv::Success;
    switch (request.bodyType) {
    case kv::ConfigDataUpload: {
        const auto body = FrameCodec::body<V1::ConfigDataUploadRequestBody>(request, status);
        if (!body)
            return Outcome::error(status);
        return Outcome::error(m_flash.write(body->getAddress(), body->getData().data(), body->getDataLength(), now));
    }
    case kv::BulkUpload: {
        const auto body = FrameCodec::body<kv::V2::BulkUploadRequestBody>(request, status);
        if (!body)
            return Outcome::error(status);
        return Outcome::error(m_flash.write(body->getAddress(), body->getData().data(), body->getDataLength(), now));
    }
    case kv::ConfigDataDownload: {
        const auto body = FrameCodec::body<V1::ConfigDataDownloadRequestBody>(request, status);
        if (!body)
            return Outcome::error(status);
        if (body->getDataLength() > V1::ConfigDataDownloadResponseBody::c_bodyLength)
            return Outcome::error(kv::InvalidParameter);
        std::vector<unsigned char> bytes;
        status = m_flash.read(body->getAddress(), body->getDataLength(), now, bytes);
        if (status != kv::Success)
            return Outcome::error(status);
        auto answer = std::make_shared<V1::ConfigDataDownloadResponseBody>();
        answer->setData(bytes.data(), bytes.size());
        return Outcome::ok(answer);
    }
    default: {
        const auto body = FrameCodec::body<kv::V2::ConfigDataDownloadExtRequestBody>(request, status);
        if (!body)
            return Outcome::error(status);
        if (body->getDataLength() > c_largestReadBack)
            return Outcome::error(kv::InvalidParameter);
        std::vector<unsigned char> bytes;
        status = m_flash.read(body->getAddress(), body->getDataLength(), now, bytes);
        if (status != kv::Success)
            return Outcome::error(status);
        return Outcome::ok(std::make_shared<ReadBackBody>(std::move(bytes)));
    }
    }
}

Outcome FactoryAnswers::answerFactory(const RequestFrame& request)
{
    kv::EStatusCode status = kv::Success;
    switch (request.bodyType) {
    case kv::UnlockSpecialCommands:
        if (request.bodyLength != 0)
            return Outcome::error(kv::InvalidMessageLength);
        m_internalUnlocked = true;
        return Outcome::ok();
    case kv::ReadMemoryWord: {
        const auto body = FrameCodec::body<V1::ReadMemoryWordRequestBody>(request, status);
        if (!body)
            return Outcome::error(status);
        auto answer = std::make_shared<V1::ReadMemoryWordResponseBody>();
        kv::ReadMemory::Buffer word;
        word.data = m_memoryWords[body->getAddress()];
        answer->setData(word);
        return Outcome::ok(answer);
    }
    case kv::ReadMemoryConfig: {
        if (request.bodyLength != 0)
            return Outcome::error(kv::InvalidMessageLength);
        auto answer = std::make_shared<V1::ReadMemoryConfigResponseBody>();
        answer->setProtocolVersion(static_cast<size_t>(m_firmware.protocolRevision()));
        answer->setData(m_memoryConfig);
        return Outcome::ok(answer);
    }
    default:
        break;
    }
    // The writes are internal commands: refused until unlocked.
    if (!m_internalUnlocked)
        return Outcome::error(kv::UnsupportedBodyType);
    switch (request.bodyType) {
    case kv::WriteMemoryWord: {
        const auto body = FrameCodec::body<V1::WriteMemoryWordRequestBody>(request, status);
        if (!body)
            return Outcome::error(status);
        m_memoryWords[body->getAddress()] = body->getWord();
        return Outcome::ok();
    }
    case kv::WriteMemoryConfig: {
        auto body = std::make_shared<V1::WriteMemoryConfigRequestBody>();
        body->setProtocolVersion(static_cast<size_t>(m_firmware.protocolRevision()));
        if (request.bodyLength != body->getBufferLength())
            return Outcome::error(kv::InvalidMessageLength);
        body->setBuffer(request.body);
        m_memoryConfig = body->getData();
        return Outcome::ok();
    }
    default: {
        const auto body = FrameCodec::body<V1::SetSerialNumberRequestBody>(request, status);
        if (!body)
            return Outcome::error(status);
        m_config.serialNumber = body->getSerialNumber();
        return Outcome::ok();
    }
    }
}

} // namespace kvsim
