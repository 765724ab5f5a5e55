#pragma once

// Small text and time helpers every program over the library needs.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace kvclient {

// The library's texts may span lines and carry tabs; a message is one line.
std::string oneLine(const std::string& text);

// Whether the two texts are the same but for the case of their letters.
bool sameTextIgnoringCase(const std::string& a, const std::string& b);

// Whether the text is one or more decimal digits and nothing else.
bool allDigits(const std::string& text);

// A text the library writes into a caller's buffer of `capacity` bytes, taken
// up to its first zero (some calls zero-fill past the text or count the zero)
// and without trailing line ends.
std::string textOf(const std::function<void(char*, size_t&)>& read, size_t capacity = 512);

// A number as people write it, without an exponent: up to `significant`
// significant digits, no trailing zeros ("0.00002", "1.5", "30").
std::string decimalText(double value, int significant = 6);

// Seconds since `start`.
double secondsSince(std::chrono::steady_clock::time_point start);

} // namespace kvclient
