#pragma once

#include "logging/LogMessage.h"
#include "protocol/frame/UsbEndpoint.h"
#include "transport/ActionProcessor.h"
#include "transport/AnswerRouter.h"
#include "transport/Comm.h"
#include "transport/FtdiTypes.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <vector>

namespace kv {

// What the USB and USB3 transports share: one exchange at a time over the
// bridge (write the request, read the answer piece by piece, dispatch it), on
// the caller's thread or on the worker in asynchronous mode; the devices they
// found or opened, closed with the transport. The bridge's own calls are the
// subclass's.
//
// A download reads the stream until its image is complete. A request from
// another thread meanwhile is written at once, and the download's reader
// hands its answer over when it finds it between the image's frames; an
// answer still unread when the download ends is read by its own exchange. In
// asynchronous mode that exchange finishes on the worker after the download.
class FtdiComm : public Comm {
public:
    void sendMessage(MessageContextPtr context) override;
    void resendMessage(MessageContextPtr context) override { sendMessage(context); }
    void receiveMessage(MessageContextPtr context) override;
    size_t availablePackets() override { return 0; }
    FooterType getFooterType() override { return V1None; }

    // The library's device list, at most `limit` nodes; null (and `count` 0)
    // when it cannot list. `count` never exceeds the nodes returned.
    template <typename Node, typename Lib>
    static std::shared_ptr<Node[]> listDevices(Lib& lib, uint32_t limit, uint32_t& count)
    {
        count = 0;
        uint32_t listed = 0;
        if (lib._FT_CreateDeviceInfoList(&listed) != 0 || listed == 0)
            return nullptr;
        // The library's count sizes an allocation: keep it sane.
        listed = std::min(listed, limit);
        std::shared_ptr<Node[]> nodes(new (std::nothrow) Node[listed]());
        uint32_t filled = listed;
        if (!nodes || lib._FT_GetDeviceInfoList(nodes.get(), &filled) != 0)
            return nullptr;
        count = std::min(filled, listed);
        return nodes;
    }

protected:
    FtdiComm(IOHandler* handler, EEndpointType type, const char* nullPacketText);
    ~FtdiComm() override;

    // Writes the request frame in one transfer of `transferred` bytes (the
    // frame, rounded on USB3); `written` is what the bridge took.
    virtual FT_STATUS writeFrame(FT_HANDLE handle, const IOBufferPtr& frame, uint32_t& written,
                                 uint32_t& transferred) = 0;
    // As writeFrame, for a request written while a download reads the
    // stream: nothing already received may be thrown away.
    virtual FT_STATUS writeBetween(FT_HANDLE handle, const IOBufferPtr& frame, uint32_t& written,
                                   uint32_t& transferred)
    {
        return writeFrame(handle, frame, written, transferred);
    }
    // Fills `length` bytes at `destination`, or answers false.
    virtual bool readSegment(FT_HANDLE handle, uint32_t length, char* destination, bool hiSpeed) = 0;
    // Before an answer's header is found unreadable or senseless.
    virtual void onHeaderFailure(FT_HANDLE) {}
    // After a failed answer, before its promise is settled.
    virtual void recover(const std::exception&, const UsbEndpointPtr&) {}
    // Called before a request is handed to the worker, on the caller's thread.
    virtual void prepare(const MessageContextPtr&) {}
    virtual bool logsRequestBeforeWriting() const { return false; }
    virtual bool isUsable() = 0;

    // Stops the worker and closes every device; the subclass's destructor calls
    // it while its library is still there.
    void shutdown();
    void log(logging::ELogSeverity severity, const std::string& text,
             logging::EIndentLevel indent = logging::eNoIndent);
    static std::string handleText(FT_HANDLE handle);
    static long long millisSince(std::chrono::steady_clock::time_point start);
    // A list node's text field up to its first NUL.
    template <size_t N>
    static std::string nodeText(const char (&text)[N])
    {
        size_t length = 0;
        while (length < N && text[length] != '\0')
            ++length;
        return std::string(text, length);
    }
    // Remembers a device opened by serial: it is closed with the transport.
    void adopt(const UsbEndpointPtr& endpoint);
    void rememberFound(const EndpointPtr& endpoint);

    // How often a request waiting for the stream looks whether a download took it.
    static constexpr std::chrono::milliseconds c_lockSlice{5};

    const EEndpointType m_type;
    std::recursive_timed_mutex m_exchangeMutex; // one reader of the answer stream
    std::mutex m_writeMutex;                    // one writer of the request stream
    // Answers to the requests written while a download reads the stream.
    AnswerRouter m_router;
    std::mutex m_devicesMutex;
    std::vector<EndpointPtr> m_openDevices;     // found by discovery
    std::vector<UsbEndpointPtr> m_ownedDevices; // opened by serial

private:
    void exchange(const MessageContextPtr& context);
    // Writes the request, marks the promise; false when the write failed (the
    // promise is failed then) or the request has no answer (it is complete).
    bool writeRequest(const MessageContextPtr& context, bool between);
    // A request while a download reads the stream, and the rest of its exchange.
    void sendAside(const MessageContextPtr& context);
    void collectAside(const MessageContextPtr& context, AnswerRouter::Ticket ticket);
    // Holds the stream when it is free or already this thread's.
    bool holdsStream();

    const char* const m_nullPacketText;
    ActionProcessor m_actionProcessor;
};

} // namespace kv
