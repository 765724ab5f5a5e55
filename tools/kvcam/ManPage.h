#pragma once

#include "Arguments.h"

#include <string>
#include <vector>

namespace kvcam {

// kvcam(1) in troff, made from the command tables (commands(),
// serviceCommands()) and the options of every command, so that the manual
// lists what the program takes. The build writes it with `kvcam --help-man`.
std::string manPage(const std::vector<OptionInfo>& globalOptions, const std::string& version);

} // namespace kvcam
