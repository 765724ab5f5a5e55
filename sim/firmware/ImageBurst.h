#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/types.h"

namespace kvsim {

// Where image datagrams go: an IPv4 address in network byte order and a port.
// Address 0 means the sender of the request that asked for them.
struct ImageDestination {
    uint32_t address = 0;
    uint16_t port = 0;
};

// One image datagram as pieces sent back to back: a head and a tail held in
// the burst's storage, and a body that points into the frame's pixels (or at
// constant bytes), so that no datagram is copied or allocated on its own.
struct ImageDatagram {
    uint32_t headOffset = 0; // into ImageBurst::storage
    uint32_t headLength = 0;
    const uint8_t* body = nullptr;
    uint32_t bodyLength = 0;
    uint32_t tailOffset = 0; // into ImageBurst::storage
    uint32_t tailLength = 0;
    uint32_t packetId = 0;
    uint16_t destination = 0; // index into ImageBurst::destinations; 0 when there are none
};

// The image datagrams of one answer, in sending order.
struct ImageBurst {
    std::vector<ImageDatagram> datagrams;
    std::vector<ImageDestination> destinations; // empty: all to the requester
    std::vector<uint8_t> storage;
    std::shared_ptr<const void> frame; // keeps the bodies alive while the burst is sent
    uint64_t frameId = 0;              // the frame the packets belong to

    const uint8_t* head(const ImageDatagram& d) const { return storage.data() + d.headOffset; }
    const uint8_t* tail(const ImageDatagram& d) const { return storage.data() + d.tailOffset; }
    size_t length(const ImageDatagram& d) const { return size_t(d.headLength) + d.bodyLength + d.tailLength; }
    const ImageDestination* destinationOf(const ImageDatagram& d) const
    {
        return d.destination < destinations.size() ? &destinations[d.destination] : nullptr;
    }

    // One datagram as contiguous bytes (tests, transports without gathering sends).
    kv::IOBufferPtr bytes(size_t index) const
    {
        const ImageDatagram& d = datagrams.at(index);
        auto out = kv::IOBuffer::newBuffer(length(d));
        char* p = out->data;
        std::copy(head(d), head(d) + d.headLength, p);
        std::copy(d.body, d.body + d.bodyLength, p + d.headLength);
        std::copy(tail(d), tail(d) + d.tailLength, p + d.headLength + d.bodyLength);
        return out;
    }
    std::vector<kv::IOBufferPtr> materialize() const
    {
        std::vector<kv::IOBufferPtr> all;
        all.reserve(datagrams.size());
        for (size_t i = 0; i < datagrams.size(); ++i)
            all.push_back(bytes(i));
        return all;
    }
};

using ImageBurstPtr = std::shared_ptr<ImageBurst>;

} // namespace kvsim
