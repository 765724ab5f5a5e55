#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ftdi/UsbDevice.h"

namespace kvsim {

// The devices one stand-in FTDI library sees, and the handles it gave out.
//
// The devices come from the environment variable KVSIM_FTDI_DEVICES, read when
// the library is loaded: entries separated by ';', each
//   usb:PRESET[,option...]     a camera behind a USB 2 bridge (D2XX)
//   usb3:PRESET[,option...]    a camera behind a USB 3 bridge (D3XX)
// where PRESET is a camera preset or a YAML file (ending in .yml or .yaml), or
// "other" for another vendor's device. Options: serial=TEXT (the bridge's
// serial), id=HEX (the node's vendor << 16 | product), camera-serial=TEXT,
// mute (does not answer discovery). Each library takes the entries of its bus.
//
// Tests and tools change it while it runs through control() (see there).
class FtdiBus {
public:
    struct Handle {
        UsbDevicePtr device;
        uint64_t generation = 0;
        uint32_t readTimeoutMs = 0; // 0: wait for ever, as FTDI's default
        uint32_t writeTimeoutMs = 0;
        std::map<uint8_t, uint32_t> pipeTimeoutsMs;
    };
    using HandlePtr = std::shared_ptr<Handle>;

    explicit FtdiBus(UsbBus bus);

    // Takes a snapshot of the plugged devices, as a device list is made.
    std::vector<UsbDevicePtr> createList();
    // Fills up to `count` list nodes (FTDI's D2XX or D3XX layout) from the last
    // list; `count` becomes the number filled.
    template <typename Node>
    void fillList(Node* nodes, uint32_t& count, uint32_t type)
    {
        uint32_t filled = 0;
        for (; filled < count; ++filled) {
            const UsbDevicePtr device = listed(filled);
            if (!device)
                break;
            Node& node = nodes[filled];
            std::memset(&node, 0, sizeof node);
            node.Type = type;
            node.ID = device->settings().id;
            node.LocId = device->locId();
            std::strncpy(node.SerialNumber, device->settings().serial.c_str(), sizeof node.SerialNumber - 1);
            std::strncpy(node.Description, device->description().c_str(), sizeof node.Description - 1);
            node.Flags = isOpen(device) ? 1 : 0;
        }
        count = filled;
    }
    // The device at `index` of the last list (or of the plugged ones).
    UsbDevicePtr listed(uint32_t index);
    UsbDevicePtr bySerial(const std::string& serial);
    // 0 and a handle, or the library's status for a device that is gone or open.
    uint32_t open(const UsbDevicePtr& device, void*& handle);
    // Null for a handle this library did not give out, or closed.
    HandlePtr handle(void* handle);
    // 0 and the handle's entry while its device is plugged in; otherwise the
    // status for an unknown handle or a device that went away.
    uint32_t live(void* handle, HandlePtr& entry);
    uint32_t close(void* handle);
    bool isOpen(const UsbDevicePtr& device);

    // Commands, each naming a device by its bridge serial:
    //   reset                  no devices at all
    //   add ENTRY              one device, as in KVSIM_FTDI_DEVICES
    //   unplug SERIAL / plug SERIAL
    //   fail-writes SERIAL N   the next N writes fail
    //   fail-reads SERIAL STATUS N   the next N reads answer STATUS
    //   short-reads SERIAL N [MIN]   the next N reads (of MIN bytes or more)
    //                          hand out half of what came, with status 0
    //   delay-images SERIAL MS the image data of the next answer arrives MS later
    //   frame-length SERIAL N  the next whole frame's header announces N bytes
    //   fail-opens SERIAL N    the next N opens fail
    //   delay SERIAL MS        the next answer arrives MS later
    //   fail-pipe-timeout SERIAL on|off   setting the answer pipe's time-out fails
    //   camera SERIAL COMMAND  a kvsim run-time command for the camera ("silent on")
    // Returns what happened; std::invalid_argument for a bad command.
    std::string control(const std::string& command);
    // Numbers for tests: "handles SERIAL" (handles not closed), "cycles SERIAL"
    // (port cycles), "read-timeout SERIAL" (ms on the newest handle: the D2XX
    // read time-out, or the D3XX answer pipe's), "requests SERIAL BODYTYPE"
    // (requests the camera received), "devices". -1 when unknown.
    long query(const std::string& what);

private:
    void add(const std::string& entry);
    UsbDevicePtr deviceLocked(const std::string& serial) const;

    const UsbBus m_bus;
    std::mutex m_mutex;
    std::vector<UsbDevicePtr> m_devices;
    std::vector<UsbDevicePtr> m_list;
    std::map<uintptr_t, HandlePtr> m_handles;
    uintptr_t m_nextHandle = 0x1000;
    uint32_t m_added = 0;
};

// The bus of the library this code is linked into; each stand-in defines it.
FtdiBus& standInBus();

} // namespace kvsim
