// An application built against the installed library: finds the camera at
// the address given, initialises it and prints its model number and serial.
#include <kvapi/kvapi.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: app ADDRESS\n");
        return 2;
    }
    kv::IGateway* gateway = getGateway();
    gateway->queryNetCamera(argv[1], 6363);
    kv::ICamera* camera = gateway->getNetCamera(argv[1], 6363);
    int status = 1;
    if (camera && camera->initialize()) {
        char serial[64] = {};
        size_t length = sizeof serial - 1;
        camera->getSerial(serial, length);
        std::printf("model %u serial %s\n", static_cast<unsigned>(camera->getInfo().model), serial);
        status = 0;
    }
    deleteGateway(gateway);
    return status;
}
