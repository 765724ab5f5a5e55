#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "firmware/CameraConfig.h"
#include "firmware/VirtualSensor.h"

namespace kvsim {

// One region of one exposure to be rendered.
struct RenderRequest {
    const SensorConfig* sensor = nullptr;
    ExposureRecord exposure;
    // First sensor column and row of the region, in unbinned pixels of the image area.
    uint32_t x = 0;
    uint32_t y = 0;
    // Output pixels; each sums binX x binY sensor pixels.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t binX = 1;
    uint32_t binY = 1;
    // 0, or 1 for the low-gain layer of the two-gain readouts.
    unsigned layer = 0;
    // Pixels from the start of one output row to the next; 0 for `width`.
    size_t stride = 0;

    size_t rowPitch() const { return stride ? stride : width; }
};

// Where the pixels of an exposure come from, for image transfer: a test
// pattern, a synthetic star field. The firmware asks once per exposure, when
// the image is downloaded, and lays the pixels out as the camera sends them.
class ImageSource {
public:
    virtual ~ImageSource() = default;
    // Writes request.width x request.height values, row after row (rowPitch() apart), to `out`.
    virtual void render(const RenderRequest& request, uint16_t* out) = 0;
    virtual std::string name() const = 0;
};

using ImageSourcePtr = std::shared_ptr<ImageSource>;

} // namespace kvsim
