// Runs a libFuzzer entry point without libFuzzer: replays a seed corpus, then mutates it for a
// bounded number of runs with a fixed seed, so that g++ sanitizer builds exercise every parser.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Input = std::vector<std::uint8_t>;

void addFile(const std::filesystem::path& path, std::vector<Input>& inputs) {
  std::ifstream stream(path, std::ios::binary);
  inputs.emplace_back(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

Input mutate(const Input& seed, std::mt19937_64& random) {
  Input input = seed;
  const int edits = 1 + static_cast<int>(random() % 8);
  for (int edit = 0; edit < edits; ++edit) {
    switch (random() % 6) {
      case 0:  // flip a bit
        if (!input.empty()) input[random() % input.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        break;
      case 1:  // set a byte to an interesting value
        if (!input.empty()) {
          static constexpr std::uint8_t interesting[] = {0, 1, 0x7f, 0x80, 0xff, '/', '.', '"', '{', '\\'};
          input[random() % input.size()] = interesting[random() % std::size(interesting)];
        }
        break;
      case 2:  // insert a random byte
        input.insert(input.begin() + static_cast<long>(input.empty() ? 0 : random() % (input.size() + 1)),
                     static_cast<std::uint8_t>(random()));
        break;
      case 3:  // erase a range
        if (!input.empty()) {
          const std::size_t at = random() % input.size();
          const std::size_t count = 1 + random() % std::min<std::size_t>(16, input.size() - at);
          input.erase(input.begin() + static_cast<long>(at), input.begin() + static_cast<long>(at + count));
        }
        break;
      case 4:  // duplicate a range
        if (!input.empty() && input.size() < 65536) {
          const std::size_t at = random() % input.size();
          const std::size_t count = 1 + random() % std::min<std::size_t>(64, input.size() - at);
          Input piece(input.begin() + static_cast<long>(at), input.begin() + static_cast<long>(at + count));
          input.insert(input.begin() + static_cast<long>(random() % (input.size() + 1)), piece.begin(), piece.end());
        }
        break;
      default:  // truncate
        if (!input.empty()) input.resize(random() % input.size());
        break;
    }
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 10000;
  std::vector<Input> corpus;
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (argument.rfind("--runs=", 0) == 0) {
      runs = std::strtol(argument.c_str() + 7, nullptr, 10);
      continue;
    }
    const std::filesystem::path path(argument);
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
        if (entry.is_regular_file()) addFile(entry.path(), corpus);
    } else if (std::filesystem::is_regular_file(path)) {
      addFile(path, corpus);
    }
  }
  if (corpus.empty()) corpus.push_back({});
  for (const auto& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());
  std::mt19937_64 random(0x51564147u);
  for (long run = 0; run < runs; ++run) {
    const Input input = mutate(corpus[random() % corpus.size()], random);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("fuzz driver: %zu seeds, %ld mutated runs, no fault\n", corpus.size(), runs);
  return 0;
}
