#pragma once

#include "firmware/ImageSource.h"

namespace kvsim {

// A target for video: a planet's disc with limb darkening, cloud bands and a
// spot, drifting slowly across the sensor from frame to frame, as on a mount
// that does not quite track; the seeing moves the whole disc a little each
// frame and blurs it by a varying amount, so that some frames are sharper than
// others. On a bias with read noise. The same exposure number gives the same
// pixels.
class PlanetSource : public ImageSource {
public:
    struct Config {
        double radius = 120.0;      // pixels
        double brightness = 3000.0; // counts at the centre of the disc
        double driftX = 0.4;        // pixels per frame
        double driftY = 0.15;
        double seeing = 2.0;        // pixels: the spread of the frame-to-frame shift and of the blur
        double bias = 200.0;        // counts
        double readNoise = 4.0;     // counts
    };

    PlanetSource();
    explicit PlanetSource(const Config& config);

    void render(const RenderRequest& request, uint16_t* out) override;
    std::string name() const override { return "planet"; }

    // Where the disc's centre is and how blurred it is in exposure `number`
    // on a sensor of that size (pixels of the image area).
    struct Frame {
        double x = 0;
        double y = 0;
        double blur = 0; // pixels, the Gaussian's sigma
    };
    Frame frame(uint32_t number, uint32_t width, uint32_t height) const;

private:
    // One unbinned pixel of exposure `number`, noise aside.
    double signal(double x, double y, const Frame& f) const;

    const Config m_config;
};

} // namespace kvsim
