#pragma once
// The 25 commands the web application may call, by name.
#include <span>
#include <string_view>

#include "commands/frame.h"

namespace velmora::commands {

std::span<const Command> command_table();

// The command with exactly this name (case and blanks count), or null.
const Command* find_command(std::string_view name);

}  // namespace velmora::commands
