#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kv {

// What one download cost: kept by the sensor for its last download and logged
// when a download ends.
struct DownloadStatistics {
    uint64_t packetsExpected = 0;
    uint64_t packetsReceived = 0;
    // Packets that arrived again after their first copy had been placed.
    uint64_t duplicates = 0;
    // Datagrams or frames that were not a packet of this image, or were cut short.
    uint64_t discarded = 0;
    // Packet ids asked for again, over all request rounds.
    uint64_t packetsRerequested = 0;
    uint32_t requestRounds = 0;
    // StartDownload answers lost although the camera carried the request out
    // (its packets came, or it refused the request sent again), whose image
    // was received all the same.
    uint32_t recoveredStartDownloads = 0;
    // Pixel bytes placed into the frame.
    uint64_t bytes = 0;
    // From the request that started the download to its end.
    std::chrono::microseconds duration{0};
    bool complete = false;

    // Megabytes per second over the whole download, 0 when nothing was timed.
    double megabytesPerSecond() const;
    // One line for the log.
    std::string toString() const;
};

} // namespace kv
