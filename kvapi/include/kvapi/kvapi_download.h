// What the last image download of a sensor cost: packets, losses and time.
#ifndef KVAPI_KVAPI_DOWNLOAD_H
#define KVAPI_KVAPI_DOWNLOAD_H

#include <kvapi/kvapi.h>

#include <cstdint>

namespace kv {

struct TDownloadStatistics {
    uint64_t packetsExpected = 0;
    uint64_t packetsReceived = 0;
    // Packets that arrived again after their first copy was placed.
    uint64_t duplicates = 0;
    // Datagrams that were not a packet of this image, or were cut short.
    uint64_t discarded = 0;
    // Packet ids asked for again, over all request rounds.
    uint64_t packetsRerequested = 0;
    uint32_t requestRounds = 0;
    // Pixel bytes placed into the image.
    uint64_t bytes = 0;
    // From the StartDownload request to the image (or the failure).
    uint64_t durationMicroseconds = 0;
    bool complete = false;
    // 1 when the camera's StartDownload answer was lost but the image was
    // received all the same (its packets came, or the request sent again was
    // refused because the first had been carried out).
    uint32_t recoveredStartDownloads = 0;
};

/// Fills statistics with the sensor's last download, the one running or the last to end, failed or not; false when there is none (no download yet, or a sensor this library did not make). While a download runs, its figures so far (bytes, packets, time), refreshed a few times a second, with complete false.
KVAPI_EXPORT bool getDownloadStatistics(ISensor* sensor, TDownloadStatistics& statistics);

}  // namespace kv

#endif  // KVAPI_KVAPI_DOWNLOAD_H
