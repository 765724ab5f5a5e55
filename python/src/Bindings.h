#pragma once

// The Python side of the module. Only the binding sources include pybind11.

#include <pybind11/pybind11.h>

namespace kvpy {

// Enumerations, records and exceptions.
void bindTypes(pybind11::module_& module);
// Gateway, Camera, Sensor, Cooler, FilterWheel.
void bindObjects(pybind11::module_& module);

// Between steps of a wait run without the GIL: lets Python handle a signal
// (Ctrl-C raises KeyboardInterrupt out of the wait).
void checkSignals();

} // namespace kvpy
