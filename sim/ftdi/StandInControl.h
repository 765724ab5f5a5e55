#pragma once

// Entry points both stand-in libraries export beside FTDI's functions, for
// tests and tools: commands and numbers of FtdiBus (see there). A program finds
// them with dlsym on the library it loaded.
extern "C" {
// 0 when the command was carried out; otherwise -1, with the reason in
// `error` (when not null, cut to `size` bytes).
int kvsim_ftdi_control(const char* command, char* error, unsigned long size);
long kvsim_ftdi_query(const char* what);
}
