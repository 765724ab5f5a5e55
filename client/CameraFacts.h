#pragma once

#include <kvapi/kvapi.h>

#include <string>
#include <vector>

namespace kvclient {

// What the public interface tells about a camera, as text a file or a person reads.

// The model's name ("BrisaBC455"), or "Unknown (N)" for a value this header lacks.
std::string cameraModelName(kv::ICamera::Model model);

// The sensor's model name ("IMX455"), or "Unknown (N)" for a value this header lacks.
std::string sensorModelName(kv::ISensor::Model model);

// The camera's serial text, or its serial number where the camera names none.
std::string cameraSerial(kv::ICamera* camera);

// How the library says the camera is reached; a network camera reads
// Net: ip="A.B.C.D", port=N.
std::string connectionInfo(kv::ICamera* camera);

// "A.B.C.D:PORT" from such a text, or empty where it names no network address.
std::string networkAddress(const std::string& connectionInfo);

// Where the camera is, as people read it: "A.B.C.D:PORT" on a network, the
// bus and the bridge's serial on USB ("USB3: sn=KV3000001").
std::string connectionText(kv::ICamera* camera);

// The sensor's readout modes by number, as the sensor names them.
std::vector<std::string> readoutModes(kv::ISensor* sensor);

// The gains the sensor takes for the setting of that gain mode (AnalogGain0 or
// AnalogGain1); empty where its gain is not adjustable.
std::vector<int> adjustableGains(kv::ISensor* sensor, kv::ISensor::AdjustableGainMode mode);

} // namespace kvclient
