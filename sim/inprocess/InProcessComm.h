#pragma once

// The virtual camera as a transport of the library, in the same process: each
// request frame goes to the firmware model and its answer through the
// library's own dispatch: on the caller's thread, or in asynchronous mode on a
// worker of its own, as a USB bridge's transport runs them. Image datagrams
// (and answers to raw frames) wait in a queue, as in a socket's:
// receiveMessage dispatches the next one that answers the context, peekRaw and
// popRaw read them in place, or a stream sink takes them as they come. For
// tests, benchmarks and fuzz targets that need no sockets.

#include "firmware/VirtualCamera.h"
#include "protocol/frame/Message.h"
#include "transport/ActionProcessor.h"
#include "transport/CommExt.h"
#include "protocol/frame/Endpoint.h"
#include "transport/Promise.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace kvsim {

class InProcessComm : public kv::CommExt {
public:
    explicit InProcessComm(VirtualCameraPtr camera) : kv::CommExt(kv::IOHandlerList_t{}), m_camera(std::move(camera))
    {
    }

    void openDevice(kv::EndpointPtr endpoint) override
    {
        if (endpoint)
            endpoint->setIsInitialized(true);
    }
    void queryDevices(kv::MessagePtr, kv::MessagePtr, kv::EndpointPtr, kv::IOHandlerPtr) override {}
    void closeDevice(kv::EndpointPtr endpoint) override
    {
        if (endpoint)
            endpoint->setIsInitialized(false);
    }
    // The next queued datagram that answers the context's request; the others before it are dropped.
    void receiveMessage(kv::MessageContextPtr context) override
    {
        if (!context) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.clear();
            return;
        }
        const kv::MessagePtr request = context->getRequest();
        const kv::MessagePtr response = context->getResponse();
        if (!request || !response)
            return;
        for (;;) {
            Queued next;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_queue.empty())
                    return;
                next = m_queue.front();
                m_queue.pop_front();
            }
            const auto* b = reinterpret_cast<const uint8_t*>(next.bytes->data);
            if (next.length < 10 || b[0] != kv::Cmd || b[2] != kv::V1Response || b[1] != request->getBodyType())
                continue;
            response->setBuffer(kv::IOBuffer::newBuffer(next.bytes->data, next.length));
            updateHandlers(0, response, context->getEndpoint(), context);
            return;
        }
    }
    size_t availablePackets() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queue.size();
    }

    // The oldest queued datagram, in place until popRaw; `length` is its own length.
    bool peekRaw(uint8_t*& data, size_t& length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue.empty())
            return false;
        data = reinterpret_cast<uint8_t*>(m_queue.front().bytes->data);
        length = m_queue.front().length;
        return true;
    }
    bool peekRaw(uint32_t, uint8_t*& data, size_t& length) override { return peekRaw(data, length); }
    bool popRaw() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue.empty())
            return false;
        m_queue.pop_front();
        return true;
    }
    bool popRaw(uint32_t) override { return popRaw(); }
    // Raw frames reach the camera; what it sends back is queued.
    bool writeRaw(uint8_t* data, size_t length, kv::EndpointPtr) override
    {
        if (!data)
            return false;
        queue(m_camera->receive(reinterpret_cast<const char*>(data), length, c_source), true);
        return true;
    }
    // No image channels: the camera streams to the requester, this transport.
    void getImgChannels(uint32_t& ip0, uint16_t& port0, uint16_t& ports0b, uint32_t& ip1, uint16_t& port1,
                        uint16_t& ports1b) override
    {
        ip0 = ip1 = 0;
        port0 = ports0b = port1 = ports1b = 0;
    }
    // Image datagrams go to the sink as the camera sends them; those it leaves wait in the queue.
    bool setStreamSink(DatagramSink sink) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sink = std::move(sink);
        return true;
    }
    bool isBusy() override { return false; }
    kv::FooterType getFooterType() override { return kv::V1None; }

    void sendMessage(kv::MessageContextPtr context) override
    {
        if (!context)
            return;
        context->setSent(true);
        if (getAsyncIO()) {
            std::call_once(m_workerStarted, [this] { m_worker = std::make_unique<kv::ActionProcessor>(); });
            m_worker->runOrQueue([this, context] { exchange(context); });
        }
        else
            exchange(context);
    }
    void resendMessage(kv::MessageContextPtr context) override { exchange(context); }

private:
    void exchange(const kv::MessageContextPtr& context)
    {
        const kv::IOBufferPtr frame = context->getBuffer();
        if (!frame)
            return;
        if (const kv::PromisePtr promise = context->getPromise())
            promise->setStatus(kv::IPromise::Executing);
        const Reply reply = m_camera->receive(frame, c_source);
        queue(reply, false);
        if (reply.datagrams.empty())
            return; // silence: the promise ends by its time-out
        const kv::MessagePtr response = context->getResponse();
        // Foreign datagrams and cut-short copies come first; the answer last.
        response->setBuffer(reply.datagrams.back());
        updateHandlers(0, response, context->getEndpoint(), context);
    }

    static constexpr const char* c_source = "127.0.0.1:50123";
    // Room a reader may look into beyond a short datagram, as in a socket's receive slot.
    static constexpr size_t c_slot = 9014;

    struct Queued {
        kv::IOBufferPtr bytes; // at least c_slot long
        size_t length = 0;
    };

    void push(const char* data, size_t length)
    {
        auto bytes = kv::IOBuffer::newBuffer(std::max(length, c_slot));
        std::memcpy(bytes->data, data, length);
        m_queue.push_back({bytes, length});
    }

    // The image datagrams, and with `answers` also the answer datagrams.
    void queue(const Reply& reply, bool answers)
    {
        DatagramSink sink;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (answers)
                for (const auto& d : reply.datagrams)
                    push(d->data, d->length);
            sink = m_sink;
        }
        if (!reply.images)
            return;
        for (size_t i = 0; i < reply.images->datagrams.size(); ++i) {
            const auto d = reply.images->bytes(i);
            if (sink && sink(reinterpret_cast<const uint8_t*>(d->data), d->length))
                continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            push(d->data, d->length);
        }
    }

    VirtualCameraPtr m_camera;
    std::mutex m_mutex;
    std::deque<Queued> m_queue;
    DatagramSink m_sink;
    std::once_flag m_workerStarted;
    std::unique_ptr<kv::ActionProcessor> m_worker; // last: joined before the rest goes
};

} // namespace kvsim
