#pragma once

#include <cstdint>
#include <vector>

#include "firmware/Faults.h"
#include "firmware/ImageBurst.h"

namespace kvsim {

// Applies the image faults (loss, duplicates, reordering, foreign and cut-short
// datagrams, silence in the middle of a frame) to the image datagrams of one
// answer. Decisions are deterministic for a seed: which packets a fraction
// loses on first or every sending depends only on the seed, the frame and the
// packet id. Keeps per-frame state; not thread-safe (VirtualCamera serialises).
class ImageFaultInjector {
public:
    void apply(ImageBurst& burst, const FaultSettings& settings);

    // The bytes of a foreign datagram: no frame at all.
    static const uint8_t* foreignBytes();
    static uint32_t foreignLength();

    // Image datagrams lost so far, over every frame: dropped, or held back by
    // a silence in the middle of a frame.
    uint64_t lost() const { return m_lost; }

private:
    uint64_t m_frameId = 0;
    std::vector<uint8_t> m_sentBefore; // per packet id of the frame
    uint64_t m_sentInFrame = 0;
    uint64_t m_bursts = 0;
    uint64_t m_lost = 0;
};

} // namespace kvsim
