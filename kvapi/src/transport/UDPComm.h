#pragma once

#include "transport/AnswerRouter.h"
#include "transport/CommExt.h"
#include "transport/UDPSocket.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kv {

class UDPComm;
using UDPCommPtr = std::shared_ptr<UDPComm>;

// The network transport: discovery by broadcast, one command socket per open
// camera, request/response exchanges with resends on silence, and raw access
// to the queued datagrams for image streaming.
//
// Requests carry no footer, and exchanges always run on the calling thread:
// there is no worker, whatever the asynchronous-I/O switch says.
class UDPComm : public CommExt {
public:
    using UDPSocketMap = std::map<std::string, UDPSocketPtr>;

    static constexpr uint16_t c_port = 6363;
    static constexpr int c_responseTimeoutMs = 2000;
    static constexpr int c_peekTimeoutMs = 10;
    static constexpr int c_openAttempts = 11;
    static constexpr int c_openRetryDelayMs = 100;
    // How often a request waiting for the socket looks whether a download
    // took it (and the request should go between the image's packets).
    static constexpr std::chrono::milliseconds c_lockSlice{5};

    UDPComm();
    explicit UDPComm(IOHandler* handler);
    ~UDPComm() override;

    void openDevice(EndpointPtr endpoint) override;
    // Discovery. For 0.0.0.0 or 255.255.255.255 a broadcast on every local
    // network, each heard for the discovery window, every answer handed to
    // the handler. For the address of one camera, that camera alone (see
    // UDPController::ask), heard until it answered or for the response wait.
    void queryDevices(MessagePtr request, MessagePtr response, EndpointPtr templ, IOHandlerPtr handler) override;
    void closeDevice(EndpointPtr endpoint) override;
    void receiveMessage(MessageContextPtr context) override;
    size_t availablePackets() override;
    void sendMessage(MessageContextPtr context) override;
    void resendMessage(MessageContextPtr context) override;
    bool isBusy() override { return false; }
    FooterType getFooterType() override { return V1None; }

    // Raw datagrams of the command socket (image channels, were there any).
    // The length reported is the datagram's own, never more than was received.
    bool peekRaw(uint8_t*& data, size_t& length) override;
    bool peekRaw(uint32_t channel, uint8_t*& data, size_t& length) override;
    bool peekQueued(uint32_t channel, uint8_t*& data, size_t& length) override;
    bool popRaw() override;
    bool popRaw(uint32_t channel) override;
    bool writeRaw(uint8_t* data, size_t length, EndpointPtr endpoint) override;
    bool setStreamSink(DatagramSink sink) override;
    // Through a throw-away socket bound to port 6363 of `localAddress`
    // (network order). False when nothing could be sent.
    bool writeRawUnbound(const uint8_t* data, size_t length, EndpointPtr endpoint, uint32_t localAddress);
    void getImgChannels(uint32_t& ip0, uint16_t& port0, uint16_t& ports0b, uint32_t& ip1, uint16_t& port1,
                        uint16_t& ports1b) override;

    // Parses a received datagram into the context's response; true when it
    // answers the context's request (response header, same body type).
    bool parsePacket(const MessageContextPtr& context, const IOBufferPtr& buffer);

    // The first local IPv4 address on the camera's network, or 0 (network order).
    static uint32_t findNetIfaceIP(uint32_t cameraAddress);

    // How long one send waits for its answer. Tests shorten it.
    void setResponseTimeout(int ms) { m_responseTimeoutMs.store(ms); }
    int getResponseTimeout() const { return m_responseTimeoutMs.load(); }

    UDPSocketPtr getCommandSocket() const;

private:
    // Whether a datagram shows that the camera carried out the context's
    // request although its answer never came: the packets of an image follow
    // a StartDownload answer at once, so one of them ahead of the answer means
    // the answer was lost.
    static bool followsLostAnswer(const MessageContext& context, const uint8_t* datagram, size_t length);
    // Ends an exchange that got no answer after its resends: silence marks the
    // camera away; datagrams that were no answer are named in the error.
    void giveUp(const MessageContextPtr& context);
    // Offers the exchange to its handler (IOHandler::recoverLostAnswer).
    bool recoverLostAnswer(const MessageContextPtr& context, EStatusCode refusal);
    // One exchange while a download reads the socket: the request is sent at
    // once and its answer taken from the receive thread by the router, with
    // the resends and the time-out of any exchange.
    void sendAside(const MessageContextPtr& context);
    UDPSocketPtr socketForChannel(uint32_t channel) const;
    void logDebug(const std::string& text);

    EndpointPtr m_pEndpoint;
    UDPSocketPtr m_pSocket;
    std::vector<UDPSocketPtr> m_imgSockets;
    UDPSocketMap m_sockets;
    // Guards the four above: a camera's handlers use the transport from their own threads.
    mutable std::mutex m_mutex;
    // One reader of the command socket's ring at a time: two would take each
    // other's answers. Recursive because a resend, and the next queued
    // exchange a dispatch starts, run inside the exchange on the same thread.
    // A download holds it until its image is complete; exchanges from other
    // threads meanwhile go aside (sendAside) instead of waiting for it.
    std::recursive_timed_mutex m_exchangeMutex;
    // Answers to the requests sent aside, taken off the receive thread.
    const std::shared_ptr<AnswerRouter> m_router = std::make_shared<AnswerRouter>();
    std::atomic<int> m_responseTimeoutMs{c_responseTimeoutMs};
};

} // namespace kv
