#pragma once

#include "base/types.h"
#include "protocol/frame/FrameTypes.h"
#include "transport/IOHandler.h"
#include "transport/LinkPresence.h"
#include "transport/MessageContext.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kv {

class KVAPILogger;
using KVAPILoggerPtr = std::shared_ptr<KVAPILogger>;

class Comm;
using CommPtr = std::shared_ptr<Comm>;

// Base of the transports (USB, USB3, UDP): runs exchanges handed over by the
// handlers and dispatches the answers through updateHandlers().
class Comm {
public:
    using timepoint_t = std::chrono::system_clock::time_point;

    explicit Comm(IOHandler* handler);
    explicit Comm(const IOHandlerList_t& handlers);
    virtual ~Comm();
    Comm(const Comm&) = delete;
    Comm& operator=(const Comm&) = delete;

    virtual void readRaw(EndpointPtr endpoint, unsigned char* buffer, size_t& length);
    virtual void openDevice(EndpointPtr endpoint) = 0;
    virtual void queryDevices(MessagePtr request, MessagePtr response, EndpointPtr templ, IOHandlerPtr handler) = 0;
    virtual void closeDevice(EndpointPtr endpoint) = 0;
    // Read and parse the context's response, then call updateHandlers().
    virtual void receiveMessage(MessageContextPtr context) = 0;
    virtual int receiveMessages(MessageContextPtr context, size_t count, size_t unused);
    virtual size_t availablePackets() = 0;
    virtual void setRxBufferSize(size_t size);
    // Run one exchange.
    virtual void sendMessage(MessageContextPtr context) = 0;
    // Run it again after an invalid response.
    virtual void resendMessage(MessageContextPtr context) = 0;
    virtual bool isBusy() = 0;
    virtual FooterType getFooterType() = 0;
    virtual timepoint_t lastResponse();
    virtual bool processingResponses();
    virtual size_t processedResponses();
    virtual size_t queuedResponses();
    virtual bool isEnabled();
    virtual void setMaxBufferSize(uint32_t size);

    // The handler list does not route answers (the context names its handler);
    // it is consulted when a failed exchange is handed back.
    void registerHandler(IOHandler* handler);
    void unregisterHandler(IOHandler* handler);
    void clearHandlers();
    IOHandlerList_t getIoHandlers() const;
    void setIoHandlers(const IOHandlerList_t& handlers);

    // Dispatch of a parsed response: settles the context's promise and hands
    // the answer to the asking handler. Transports call it with error 0.
    void updateHandlers(int error, MessagePtr response, EndpointPtr sender, MessageContextPtr context);

    // One line naming the body type and the device, then the logger's dump of
    // the message; nothing without a logger.
    void logRequest(MessageContextPtr context);
    void logResponse(MessageContextPtr context);
    static std::string PrintBuffer(IOBufferPtr buffer);
    // The text of a status the camera answered with: its name when the
    // request can get it, otherwise what arrived (status, request, header bytes).
    static std::string statusText(EStatusCode status, const Message& response);

    KVAPILoggerPtr getLogger() const;
    void setLogger(KVAPILoggerPtr logger);
    bool getAsyncIO() const { return m_isAsyncIO.load(); }
    void setAsyncIO(bool async) { m_isAsyncIO.store(async); }
    bool getAborted() const { return m_aborted.load(); }
    void setAborted(bool aborted) { m_aborted.store(aborted); }

    // An image download holds the link from its StartDownload answer until
    // the image is complete or given up. Meanwhile the camera and its
    // components answer status reads from what they last read, and a
    // transport that can sends other requests between the image's packets.
    void beginDownload() { m_downloads.fetch_add(1); }
    void endDownload() { m_downloads.fetch_sub(1); }
    bool isDownloading() const { return m_downloads.load() > 0; }
    // Whether a request may go out beside a running download: another download
    // needs the link to itself and waits for it.
    static bool mayGoAside(const MessageContextPtr& context);

    // Whether the device answers; updateHandlers notes every answer, the
    // transports the exchanges that got none.
    LinkPresence& presence() { return m_presence; }

    // Run on the application's thread after each exchange that it started
    // outside any other (Request::queue), when no lock of the library is held
    // there: the camera reacts there to what its exchanges noticed.
    void setAfterExchange(std::function<void()> hook);
    void afterExchange();

    // Marks a download for as long as it lives.
    class DownloadScope {
    public:
        explicit DownloadScope(Comm& comm) : m_comm(comm) { m_comm.beginDownload(); }
        ~DownloadScope() { m_comm.endDownload(); }
        DownloadScope(const DownloadScope&) = delete;
        DownloadScope& operator=(const DownloadScope&) = delete;

    private:
        Comm& m_comm; // not owned; outlives the download
    };

protected:
    std::atomic<bool> m_isAsyncIO;
    std::atomic<bool> m_aborted;
    std::atomic<int> m_downloads{0};

private:
    bool hasHandlers() const;

    KVAPILoggerPtr m_pLogger;
    IOHandlerList_t m_handlers; // not owned
    // Handlers come and go (image processors) while exchanges run on a worker.
    mutable std::mutex m_stateMutex;
    LinkPresence m_presence;
    std::function<void()> m_afterExchange; // under m_stateMutex
};

} // namespace kv
