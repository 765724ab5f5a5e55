#include "ImageShare.h"

#include <map>
#include <mutex>

namespace kvpy {

namespace {

std::mutex s_mutex;
std::map<kv::ISensor*, std::weak_ptr<ImageShare>> s_shares;

} // namespace

bool ImageShare::isShared(kv::ISensor* sensor)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    const auto found = s_shares.find(sensor);
    return found != s_shares.end() && !found->second.expired();
}

void ImageShare::record(kv::ISensor* sensor, const std::shared_ptr<ImageShare>& share)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_shares[sensor] = share;
}

} // namespace kvpy
