// Golden wire texts kept as data files under tests/<module>/golden/<area>/:
//   <Type>.json or <Type>.<case>.json   canonical texts: they read, and write back to the same bytes;
//   lenient/<Type>.<case>.json          texts that read, and write back as <Type>.<case>.json above;
//   refused/<Type>.<case>.json          texts that must fail, at the JSON path and with the message that
//                                       refused/failures.txt gives on the line "<file> <path> <message>".
// The folders are found through QV_SOURCE_DIR, which ctest sets for every test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

// tests/<module>/golden, or an empty path (and a test failure) when QV_SOURCE_DIR is not set.
inline std::filesystem::path goldenRoot(std::string_view module) {
  const char* source = std::getenv("QV_SOURCE_DIR");
  if (source == nullptr || *source == '\0') {
    ADD_FAILURE() << "QV_SOURCE_DIR is not set: run the tests through ctest or set it to the source folder";
    return {};
  }
  return std::filesystem::path(source) / "tests" / std::string(module) / "golden";
}

// The file's bytes less one trailing line break, which editors add.
inline std::string readGoldenFile(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (!stream.good() && !stream.eof()) ADD_FAILURE() << "cannot read " << file;
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// The name of a golden file without ".json", and its type: the part before the first dot.
inline std::string goldenCaseName(const std::filesystem::path& file) { return file.stem().string(); }
inline std::string goldenTypeName(const std::filesystem::path& file) {
  const auto name = goldenCaseName(file);
  return name.substr(0, name.find('.'));
}

// The .json files directly in `folder` that belong to `type`, sorted by name.
inline std::vector<std::filesystem::path> goldenFiles(const std::filesystem::path& folder, std::string_view type) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".json" && goldenTypeName(entry.path()) == type)
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

struct ExpectedRefusal {
  std::string path;
  std::string message;
};

// refused/failures.txt of an area: one "<file> <path> <message>" line per refused text; blank lines
// and lines starting with "#" are skipped.
inline std::map<std::string, ExpectedRefusal> expectedRefusals(const std::filesystem::path& refusedFolder) {
  std::map<std::string, ExpectedRefusal> expected;
  std::ifstream stream(refusedFolder / "failures.txt");
  std::string line;
  while (std::getline(stream, line)) {
    if (line.empty() || line.starts_with('#')) continue;
    std::istringstream fields(line);
    std::string file;
    ExpectedRefusal refusal;
    fields >> file >> refusal.path;
    std::getline(fields >> std::ws, refusal.message);
    expected[file] = refusal;
  }
  return expected;
}

}  // namespace qv::test
