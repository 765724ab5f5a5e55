#pragma once

// A camera of the gateway on a virtual camera with its flash, ready for
// firmware uploads and factory operations.

#include "Bitstream.h"
#include "support/CameraFixture.h"

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_factory.h>

#include "camera/Camera.h"
#include "protocol/bodies/config/BulkUploadRequestBody.h"
#include "protocol/bodies/config/ConfigDataUploadRequestBody.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvtest {

// Request bodies in a journal entry start after the preamble and the request header.
constexpr size_t c_requestBodyOffset = 9;

// One flash write as the camera received it.
struct FlashWrite {
    uint32_t address = 0;
    std::vector<unsigned char> data;
};

inline std::vector<FlashWrite> flashWrites(const kvsim::VirtualCamera& camera)
{
    std::vector<FlashWrite> writes;
    for (const auto& entry : const_cast<kvsim::VirtualCamera&>(camera).journal().entries()) {
        const uint8_t type = entry.bodyType();
        if (type != kv::ConfigDataUpload && type != kv::BulkUpload)
            continue;
        const auto body = entry.bytes->extract(c_requestBodyOffset, entry.bytes->length - c_requestBodyOffset);
        FlashWrite write;
        if (type == kv::BulkUpload) {
            const kv::V2::BulkUploadRequestBody parsed(body);
            write.address = parsed.getAddress();
            write.data.assign(parsed.getData().begin(), parsed.getData().begin() + parsed.getDataLength());
        } else {
            const kv::V1::ConfigDataUploadRequestBody parsed(body);
            write.address = parsed.getAddress();
            write.data.assign(parsed.getData().begin(), parsed.getData().begin() + parsed.getDataLength());
        }
        writes.push_back(write);
    }
    return writes;
}

// Waits short where the flash of the virtual camera is fast.
inline kv::FirmwareUpload::Limits quickLimits()
{
    kv::FirmwareUpload::Limits limits;
    limits.pollInterval = std::chrono::milliseconds(1);
    limits.partitionErasePause = std::chrono::milliseconds(5);
    return limits;
}

class FirmwareRig : public GatewayFixture {
protected:
    // The camera on `address`, initialised, with quick flash waits.
    kv::Camera* open(const char* address)
    {
        kv::ICamera* camera = discoverAndInitialize(address);
        auto* impl = dynamic_cast<kv::Camera*>(camera);
        EXPECT_NE(impl, nullptr);
        if (impl != nullptr)
            impl->setUploadLimits(quickLimits());
        return impl;
    }

    std::string file(const std::string& name, const std::vector<unsigned char>& bytes)
    {
        const std::string path = home().path() + "/" + name;
        writeFile(path, bytes);
        return path;
    }
};

} // namespace kvtest
