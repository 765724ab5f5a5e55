#pragma once

#include <kvapi/kvapi.h>

#include <cstdint>

namespace kv {

// How each sensor family turns the subframe an application asks for (the
// user subframe, in binned pixels) into one its camera can read out (the
// camera subframe): pure functions of the request and the sensor's
// description, no camera involved. The adjustment classes call them.
namespace SubframeRules {

// What the rules read of a sensor.
struct SensorDescription {
    uint32_t pixelsX = 0;
    uint32_t pixelsY = 0;
    // The binning the camera does itself (0 or 1: none).
    uint32_t maxBinX = 1;
    uint32_t maxBinY = 1;
    bool onChipBinning = false;
};

// IMX428 windows start and end on this grid.
constexpr uint32_t c_imx428Grid = 8;

// GSENSE4040: whole rows from the first column, never binned on the camera
// (binned rows are asked for as the unbinned rows they cover).
TSubframe gsense4040(TSubframe subframe, const SensorDescription& sensor);
// GSENSE2020: whole rows as the 4040; with on-chip binning the camera keeps
// the binning, the top and the height.
TSubframe gsense2020(TSubframe subframe, const SensorDescription& sensor);
// Binning beyond the camera's limit split between the camera and the host
// (whose factor must divide the user's), or done wholly on the host.
TSubframe softwareBinning(TSubframe subframe, const SensorDescription& sensor);
// IMX428, by binX: 1 or 2 on the camera, 3 read unbinned and 4 as 2 x 2 (the
// rest on the host), others unchanged; windows on the grid.
TSubframe imx428(TSubframe subframe, const SensorDescription& sensor);
// IMX428 at binning 3 or 4: the camera's part of the binning, on the grid.
TSubframe imx428Software(TSubframe subframe, const SensorDescription& sensor);
// The window widened to the IMX428's grid and kept on the sensor.
TSubframe imx428Reframe(TSubframe subframe, const SensorDescription& sensor);
bool onImx428Grid(uint32_t pixel);
bool onImx428Grid(const TSubframe& subframe);

// a × b (and a × b / c) without overflow, saturated to the range of int32_t.
int32_t scaled(int32_t a, int32_t b);
int32_t scaled(int32_t a, int32_t b, int32_t divisor);

} // namespace SubframeRules

} // namespace kv
