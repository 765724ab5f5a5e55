/*
 * Limits the GSENSE4040 sensors to square binning and, on initialisation, asks for the overscan
 * setting once the common steps are done.
 */
#include "sensor/Sensor4040.h"

#include "logging/LogMessage.h"
#include "transport/Promise.h"

namespace kv {

void Sensor4040::initialize()
{
    Sensor::initialize();
    // A failed overscan query is only logged; initialisation carries on.
    handlePromise(querySetting(UseOverscan), [this](EStatusCode, const std::string& text) {
        log(logging::eWARN, "Could not retrieve overscan setting from camera\r\n" + text);
    });
}

IPromisePtr Sensor4040::setSubframe(const TSubframe& subframe)
{
    if (subframe.binX != subframe.binY)
        return Promise::Completed(IPromise::Error, InvalidParameter,
                                  "BC4040 and BC4040BSI do not support asymmetric binning.");
    return Sensor::setSubframe(subframe);
}

} // namespace kv
