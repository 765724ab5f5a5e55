#pragma once

#include "sensor/Sensor.h"

namespace kv {

// GSENSE4040 and GSENSE4040BSI: square binning only, overscan read at start.
class Sensor4040 : public Sensor {
public:
    using Sensor::Sensor;

    void initialize() override;
    IPromisePtr setSubframe(const TSubframe& subframe) override;

protected:
    // Its frames are whole rows in the channels' order, one or two gain
    // layers, with or without overscan: no record is guessed for a lost answer.
    IImageMetadataPtr expectedDownloadRecord() override { return nullptr; }
};

} // namespace kv
