#include "base/ThreadNaming.h"

namespace kv {

void SetThreadName(const char*, unsigned) {}

} // namespace kv
