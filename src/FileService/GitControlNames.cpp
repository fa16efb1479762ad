// Recognising git's own folder names.
#include "FileService/GitControlNames.h"

#include <algorithm>

namespace qv::files {

bool isGitControlName(std::string_view name) {
  constexpr std::string_view git = ".git";
  return name.size() == git.size() && std::equal(name.begin(), name.end(), git.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

bool holdsGitControlName(const std::vector<std::string>& components) {
  return std::ranges::any_of(components, [](const std::string& name) { return isGitControlName(name); });
}

}  // namespace qv::files
