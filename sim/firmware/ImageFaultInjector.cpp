/*
 * Alters one burst of image datagrams in place to imitate network faults: drops, truncated copies,
 * duplicates, foreign datagrams, reordering, and silence after a number of sent packets. The state
 * carried between calls belongs to one frame: which packet ids went out and how many were sent. It
 * is reset when a burst of a new frame arrives. Each call seeds its generator from the settings'
 * seed and a burst counter, so the same sequence of calls repeats the same faults.
 */
#include "firmware/ImageFaultInjector.h"

#include <algorithm>
#include <random>

namespace kvsim {

namespace {

const char c_foreign[] = "kvsim: not an image packet";

// A 64-bit bit mixer that spreads every input bit over the output, so neighbouring frame and
// packet ids give unrelated values.
uint64_t mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

// Whether the packet belongs to the fraction chosen for loss, the same at every sending.
bool chosen(uint64_t seed, uint64_t frameId, uint32_t packetId, double fraction)
{
    if (fraction <= 0.0)
        return false;
    if (fraction >= 1.0)
        return true;
    // The top 53 bits become a number in [0, 1). With fraction 0.25, about a quarter of (frame,
    // packet) pairs are chosen, and each pair always gets the same answer.
    const uint64_t h = mix(seed ^ mix(frameId * 0x9E3779B97F4A7C15ull + packetId));
    return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0) < fraction;
}

} // namespace

const uint8_t* ImageFaultInjector::foreignBytes()
{
    return reinterpret_cast<const uint8_t*>(c_foreign);
}

uint32_t ImageFaultInjector::foreignLength()
{
    // The length leaves out the string's terminating zero.
    return sizeof(c_foreign) - 1;
}

void ImageFaultInjector::apply(ImageBurst& burst, const FaultSettings& s)
{
    // A new frame id forgets earlier packets, so FirstSend treats every packet of the new frame as
    // a first send.
    if (burst.frameId != m_frameId) {
        m_frameId = burst.frameId;
        m_sentBefore.clear();
        m_sentInFrame = 0;
    }
    const bool any = s.dropImageDatagrams > 0.0 || s.duplicateImageDatagrams > 0.0 ||
                     s.reorderImageDatagrams > 0.0 || s.foreignImageDatagrams > 0.0 ||
                     s.truncatedImageDatagrams > 0.0 || s.imageSilenceAfter > 0;
    // With no fault enabled the burst is left untouched. Sent ids and the count are still
    // recorded, so faults enabled later in the frame see what already went out.
    if (!any) {
        for (const ImageDatagram& d : burst.datagrams)
            if (d.packetId >= m_sentBefore.size())
                m_sentBefore.resize(size_t(d.packetId) + 1, 0);
        for (const ImageDatagram& d : burst.datagrams)
            m_sentBefore[d.packetId] = 1;
        m_sentInFrame += burst.datagrams.size();
        return;
    }
    // The counter is incremented before use, so successive bursts draw different sequences from
    // the same seed.
    std::mt19937_64 random(mix(s.seed ^ mix(++m_bursts)));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // A fraction of 0 or less never fires, and a fraction of 1 or more always fires without using
    // a random number.
    const auto draw = [&](double fraction) { return fraction > 0.0 && (fraction >= 1.0 || unit(random) < fraction); };

    std::vector<ImageDatagram> out;
    out.reserve(burst.datagrams.size());
    for (const ImageDatagram& d : burst.datagrams) {
        // The silence count covers only datagrams kept in this frame; dropped ones do not count.
        if (s.imageSilenceAfter > 0 && m_sentInFrame >= s.imageSilenceAfter) {
            // This one and every one after it.
            m_lost += burst.datagrams.size() - static_cast<size_t>(&d - burst.datagrams.data());
            break;
        }
        if (d.packetId >= m_sentBefore.size())
            m_sentBefore.resize(std::max<size_t>(size_t(d.packetId) + 1, m_sentBefore.size() * 2), 0);
        const bool first = m_sentBefore[d.packetId] == 0;
        m_sentBefore[d.packetId] = 1;
        bool lost = false;
        switch (s.imageDropMode) {
        case ImageDropMode::Random:
            lost = draw(s.dropImageDatagrams);
            break;
        // Only a packet's first sending can be lost, so a retransmission of it always gets
        // through.
        case ImageDropMode::FirstSend:
            lost = first && chosen(s.seed, burst.frameId, d.packetId, s.dropImageDatagrams);
            break;
        // The same packets are lost at every sending, however often they are requested again.
        case ImageDropMode::Always:
            lost = chosen(s.seed, burst.frameId, d.packetId, s.dropImageDatagrams);
            break;
        }
        if (lost) {
            ++m_lost;
            continue;
        }
        ++m_sentInFrame;
        if (draw(s.truncatedImageDatagrams)) {
            // The header promises more than follows.
            ImageDatagram cut = d;
            // Keeps half the body and no tail, while the head is unchanged; this cut copy goes out
            // before the whole datagram.
            cut.bodyLength = d.bodyLength / 2;
            cut.tailLength = 0;
            out.push_back(cut);
        }
        out.push_back(d);
        if (draw(s.duplicateImageDatagrams))
            out.push_back(d);
        if (draw(s.foreignImageDatagrams)) {
            ImageDatagram foreign = d;
            foreign.headLength = 0;
            foreign.tailLength = 0;
            // Keeps packetId and destination but replaces the content with fixed text.
            foreign.body = foreignBytes();
            foreign.bodyLength = foreignLength();
            out.push_back(foreign);
        }
    }
    if (s.reorderImageDatagrams > 0.0) {
        // A datagram held back goes out up to eight places later.
        for (size_t i = 0; i + 1 < out.size(); ++i)
            if (draw(s.reorderImageDatagrams)) {
                // The datagram at i swaps with one up to eight places later, and a later step may
                // move it again.
                const size_t later = std::min(out.size() - 1, i + 1 + static_cast<size_t>(random() % 8));
                std::swap(out[i], out[later]);
            }
    }
    burst.datagrams.swap(out);
}

} // namespace kvsim
