#include "firmware/Faults.h"

#include "protocol/frame/FrameTypes.h"

#include <algorithm>
#include <cmath>

namespace kvsim {

Faults::Faults(const FaultSettings& settings) : m_random(settings.seed)
{
    set(settings);
}

FaultSettings Faults::settings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

void Faults::set(const FaultSettings& settings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool reseed = settings.seed != m_settings.seed;
    m_settings = settings;
    m_settings.dropAnswers = clampFraction(settings.dropAnswers);
    m_settings.dropImageDatagrams = clampFraction(settings.dropImageDatagrams);
    m_settings.duplicateImageDatagrams = clampFraction(settings.duplicateImageDatagrams);
    m_settings.reorderImageDatagrams = clampFraction(settings.reorderImageDatagrams);
    m_settings.foreignImageDatagrams = clampFraction(settings.foreignImageDatagrams);
    m_settings.truncatedImageDatagrams = clampFraction(settings.truncatedImageDatagrams);
    if (m_settings.answerDelay.count() < 0)
        m_settings.answerDelay = std::chrono::milliseconds(0);
    if (m_settings.lateAnswerDelay.count() < 0)
        m_settings.lateAnswerDelay = std::chrono::milliseconds(0);
    if (m_settings.burstLoss > m_settings.burstEvery)
        m_settings.burstLoss = m_settings.burstEvery;
    m_burstCounter = 0;
    if (reseed)
        m_random.seed(settings.seed);
}

void Faults::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t seed = m_settings.seed;
    m_settings = FaultSettings();
    m_settings.seed = seed;
}

void Faults::dropAnswers(double fraction)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.dropAnswers = clampFraction(fraction);
}

void Faults::dropNextAnswers(uint32_t count, uint32_t bodyType)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.dropAnswerCount = count;
    m_settings.dropAnswerBodyType = bodyType;
}

void Faults::dropImageDatagrams(double fraction)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.dropImageDatagrams = clampFraction(fraction);
}

void Faults::dropImageDatagrams(double fraction, ImageDropMode mode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.dropImageDatagrams = clampFraction(fraction);
    m_settings.imageDropMode = mode;
}

void Faults::duplicateImageDatagrams(double fraction)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.duplicateImageDatagrams = clampFraction(fraction);
}

void Faults::reorderImageDatagrams(double fraction)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.reorderImageDatagrams = clampFraction(fraction);
}

void Faults::foreignImageDatagrams(double fraction)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.foreignImageDatagrams = clampFraction(fraction);
}

void Faults::truncatedImageDatagrams(double fraction)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.truncatedImageDatagrams = clampFraction(fraction);
}

void Faults::silenceImagesAfter(uint32_t datagrams)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.imageSilenceAfter = datagrams;
}

void Faults::delayAnswers(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.answerDelay = std::max(delay, std::chrono::milliseconds(0));
}

void Faults::delayNextAnswers(uint32_t count, std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.lateAnswers = count;
    m_settings.lateAnswerDelay = std::max(delay, std::chrono::milliseconds(0));
}

void Faults::loseBursts(uint32_t lost, uint32_t every)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.burstEvery = every;
    m_settings.burstLoss = std::min(lost, every);
    m_burstCounter = 0;
}

void Faults::setSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.silent = silent;
}

void Faults::silenceAfterFlashWrites(uint32_t writes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.silentAfterFlashWrites = writes;
}

void Faults::answerNextWith(kv::EStatusCode status, uint32_t count, uint32_t bodyType)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.status = status;
    m_settings.statusCount = count;
    m_settings.statusBodyType = bodyType;
}

void Faults::sendForeignBefore(uint32_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.foreignBefore = count;
}

void Faults::sendTruncatedBefore(uint32_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.truncatedBefore = count;
}

Faults::Decision Faults::decide(uint8_t bodyType, bool expectsAnswer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Decision decision;
    if (m_settings.silent) {
        decision.silent = true;
        return decision;
    }
    if (m_settings.silentAfterFlashWrites > 0 && (bodyType == kv::ConfigDataUpload || bodyType == kv::BulkUpload)) {
        // This write is still answered; the camera is silent from the next request on.
        if (--m_settings.silentAfterFlashWrites == 0)
            m_settings.silent = true;
    }
    if (expectsAnswer && m_settings.statusCount > 0 && (m_settings.statusBodyType == 255 || m_settings.statusBodyType == bodyType)) {
        --m_settings.statusCount;
        decision.refuse = true;
        decision.status = m_settings.status;
    }
    decision.dropAnswer = draw(m_settings.dropAnswers);
    if (expectsAnswer && !decision.refuse && m_settings.dropAnswerCount > 0 &&
        (m_settings.dropAnswerBodyType == 255 || m_settings.dropAnswerBodyType == bodyType)) {
        --m_settings.dropAnswerCount;
        decision.dropAnswer = true;
    }
    if (expectsAnswer && lostInBurstLocked())
        decision.dropAnswer = true;
    decision.delay = m_settings.answerDelay;
    if (expectsAnswer && m_settings.lateAnswers > 0) {
        --m_settings.lateAnswers;
        decision.delay = m_settings.lateAnswerDelay;
    }
    decision.foreignBefore = m_settings.foreignBefore;
    decision.truncatedBefore = m_settings.truncatedBefore;
    return decision;
}

bool Faults::dropImageDatagram()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return draw(m_settings.dropImageDatagrams);
}

bool Faults::lostInBurst()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return lostInBurstLocked();
}

bool Faults::lostInBurstLocked()
{
    if (m_settings.burstEvery == 0 || m_settings.burstLoss == 0)
        return false;
    return m_burstCounter++ % m_settings.burstEvery < m_settings.burstLoss;
}

double Faults::clampFraction(double fraction)
{
    if (std::isnan(fraction))
        return 0.0;
    return std::min(1.0, std::max(0.0, fraction));
}

bool Faults::draw(double fraction)
{
    if (fraction <= 0.0)
        return false;
    if (fraction >= 1.0)
        return true;
    return std::bernoulli_distribution(fraction)(m_random);
}

} // namespace kvsim
