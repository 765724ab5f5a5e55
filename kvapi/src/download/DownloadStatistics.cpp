#include "download/DownloadStatistics.h"

#include <cstdio>

namespace kv {

double DownloadStatistics::megabytesPerSecond() const
{
    if (duration.count() <= 0)
        return 0.0;
    return static_cast<double>(bytes) / static_cast<double>(duration.count());
}

std::string DownloadStatistics::toString() const
{
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", megabytesPerSecond());
    const std::string recovered =
        recoveredStartDownloads ? " | Lost StartDownload Answers: " + std::to_string(recoveredStartDownloads) : "";
    return std::string(complete ? "Download complete" : "Download failed") +
           " | Packets Expected: " + std::to_string(packetsExpected) +
           " | Received: " + std::to_string(packetsReceived) + " | Duplicates: " + std::to_string(duplicates) +
           " | Discarded: " + std::to_string(discarded) + " | Re-requested: " + std::to_string(packetsRerequested) +
           " | Request Rounds: " + std::to_string(requestRounds) + " | Bytes: " + std::to_string(bytes) +
           " | Duration (ms): " + std::to_string(duration.count() / 1000) + " | MB/s: " + rate + recovered;
}

} // namespace kv
