// What a terminal runs in its foreground, read from /proc: a process's argument vector, the command
// names of a vector and the other members of a process group. Every failure gives an empty result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::terminal::ForegroundProcess {

std::vector<std::string> command(std::int32_t processID);
// The last path components of at most the first two arguments.
std::vector<std::string> commandNames(const std::vector<std::string>& arguments);
// The ids of the group's processes other than the group id itself, smallest first, at most `limit`.
std::vector<std::int32_t> groupMembers(std::int32_t group, std::int64_t limit);

// An argument area as the kernel gives it (arguments ending in NUL), each argument repaired as UTF-8.
std::vector<std::string> parseArguments(std::string_view area);

}  // namespace qv::terminal::ForegroundProcess
