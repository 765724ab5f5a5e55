/*
 * Exports the bus's control and query calls with C linkage, turning a null string into an empty
 * one and an exception into -1 plus a message cut to fit and terminated.
 */
#include "ftdi/StandInControl.h"

#include "ftdi/FtdiBus.h"

#include <cstring>
#include <exception>

extern "C" int kvsim_ftdi_control(const char* command, char* error, unsigned long size)
{
    try {
        kvsim::standInBus().control(command ? command : "");
        return 0;
    } catch (const std::exception& e) {
        if (error && size > 0) {
            std::strncpy(error, e.what(), size - 1);
            error[size - 1] = '\0';
        }
        return -1;
    }
}

extern "C" long kvsim_ftdi_query(const char* what)
{
    return kvsim::standInBus().query(what ? what : "");
}
