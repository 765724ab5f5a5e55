// Asynchronous I/O control of a camera: when on, exchanges run on the
// transport's worker thread instead of the calling thread.
#ifndef KVAPI_KVAPI_ASYNC_H
#define KVAPI_KVAPI_ASYNC_H

#include <kvapi/kvapi.h>

namespace kv {

class KVAPI_EXPORT IAsyncIOHandler {
public:
    /// Whether the camera's exchanges run on the transport's worker thread.
    virtual bool isAsync() = 0;
    /// Runs the camera's exchanges on the transport's worker thread, or on the caller's.
    virtual void setAsync(bool async) = 0;

protected:
    ~IAsyncIOHandler() = default;
};

}  // namespace kv

#endif  // KVAPI_KVAPI_ASYNC_H
