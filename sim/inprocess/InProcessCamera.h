#pragma once

// A camera of the library wired to a virtual camera in the same process, the
// way the gateway wires a discovered camera, on an InProcessComm. For
// benchmarks and fuzz targets that need no sockets.

#include "camera/Camera.h"
#include "firmware/VirtualCamera.h"
#include "inprocess/InProcessComm.h"
#include "protocol/frame/NetEndpoint.h"

#include <memory>
#include <utility>

namespace kvsim {

struct InProcessCamera {
    explicit InProcessCamera(VirtualCameraPtr virtualCamera)
        : sim(std::move(virtualCamera)),
          comm(std::make_shared<InProcessComm>(sim)),
          endpoint(std::make_shared<kv::NetEndpoint>("127.0.0.2", 6363, 0)),
          camera(kv::Camera::create(sim->info(), endpoint, comm))
    {
        endpoint->setIsInitialized(true);
    }

    VirtualCameraPtr sim;
    std::shared_ptr<InProcessComm> comm;
    kv::EndpointPtr endpoint;
    kv::CameraPtr camera;
};

} // namespace kvsim
