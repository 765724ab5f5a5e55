/*
 * Lets gtest's EXPECT_EQ compare kv::TSubframe values field by field and print them readably on a
 * mismatch, while sub() fills one in a single call, taking its fields in the order top, left,
 * width, height, binX, binY.
 */
#pragma once

// Subframes written and compared in one line, for the subframe tests.

#include <kvapi/kvapi.h>

#include <cstdint>
#include <ostream>

namespace kv {
// Defined in namespace kv so that lookup by argument finds it for kv::TSubframe.
inline bool operator==(const TSubframe& a, const TSubframe& b)
{
    return a.top == b.top && a.left == b.left && a.width == b.width && a.height == b.height && a.binX == b.binX &&
           a.binY == b.binY;
}
inline std::ostream& operator<<(std::ostream& out, const TSubframe& s)
{
    return out << "{top " << s.top << ", left " << s.left << ", width " << s.width << ", height " << s.height
               << ", bin " << s.binX << "x" << s.binY << "}";
}
} // namespace kv

namespace subframetest {

inline kv::TSubframe sub(int32_t top, int32_t left, int32_t width, int32_t height, int32_t binX, int32_t binY)
{
    kv::TSubframe s;
    s.top = top;
    s.left = left;
    s.width = width;
    s.height = height;
    s.binX = binX;
    s.binY = binY;
    return s;
}

} // namespace subframetest
