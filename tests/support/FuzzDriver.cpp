// Runs a libFuzzer entry point without libFuzzer: replays every corpus input, then mutates them for
// a bounded number of runs (--runs=N) from a seed (--seed=N; fixed unless given, so ctest tries the
// same inputs each time), each mutated input at most --max-len=N bytes (unbounded unless given; corpus
// inputs are replayed whole first). An input the sanitizers stop on is written to crash-<hash> in the current
// folder, so a fault found by a campaign with a random seed can be replayed.
#include <csignal>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Present in sanitizer builds only; without it nothing is kept.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

using Input = std::vector<std::uint8_t>;

// The input under test, for the sanitizers' death callback.
const Input* currentInput = nullptr;

void keepCurrentInput() {
  if (currentInput == nullptr) return;
  std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a: a stable name for the same bytes
  for (const std::uint8_t byte : *currentInput) hash = (hash ^ byte) * 0x100000001b3u;
  char name[32];
  std::snprintf(name, sizeof name, "crash-%016llx", static_cast<unsigned long long>(hash));
  if (std::FILE* file = std::fopen(name, "wb")) {
    std::fwrite(currentInput->data(), 1, currentInput->size(), file);
    std::fclose(file);
    std::fprintf(stderr, "fuzz driver: input of %zu bytes written to %s\n", currentInput->size(), name);
  }
}

// The parser gets a heap copy of exactly the input's size: a vector's spare capacity would let a read
// past the end go unseen by the address sanitizer.
void run(const Input& input) {
  const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[input.size()]);
  if (!input.empty()) std::memcpy(exact.get(), input.data(), input.size());
  currentInput = &input;
  LLVMFuzzerTestOneInput(exact.get(), input.size());
  currentInput = nullptr;
}

// Reads the number after a "--name=" prefix; false if the argument has another name.
bool numberOption(const std::string& argument, const std::string& prefix, unsigned long long& value) {
  if (argument.rfind(prefix, 0) != 0) return false;
  char* end = nullptr;
  value = std::strtoull(argument.c_str() + prefix.size(), &end, 0);
  if (end == argument.c_str() + prefix.size() || *end != '\0') {
    std::fprintf(stderr, "fuzz driver: %s needs a number\n", prefix.c_str());
    std::exit(2);
  }
  return true;
}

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
  unsigned long long runs = 10000;
  unsigned long long seed = 0x51564147u;
  unsigned long long maxLength = 0;
  std::vector<Input> corpus;
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (numberOption(argument, "--runs=", runs) || numberOption(argument, "--seed=", seed) ||
        numberOption(argument, "--max-len=", maxLength))
      continue;
    if (argument.rfind("--", 0) == 0) {
      std::fprintf(stderr, "usage: %s [--runs=N] [--seed=N] [--max-len=N] [corpus folder or file...]\n", argv[0]);
      return 2;
    }
    const std::filesystem::path path(argument);
    if (std::filesystem::is_directory(path)) {
      // Sorted, so the same seed mutates the same inputs whatever order the file system lists them in.
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const auto& file : files) addFile(file, corpus);
    } else if (std::filesystem::is_regular_file(path)) {
      addFile(path, corpus);
    }
  }
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(keepCurrentInput);
  // A target's own checks end in abort(), which the sanitizers do not report: the input is kept then too.
  std::signal(SIGABRT, [](int number) {
    keepCurrentInput();
    std::signal(number, SIG_DFL);
    std::raise(number);
  });
  if (corpus.empty()) corpus.push_back({});
  for (const auto& input : corpus) run(input);
  const auto bounded = [maxLength](Input input) {
    if (maxLength != 0 && input.size() > maxLength) input.resize(maxLength);
    return input;
  };
  for (auto& input : corpus) input = bounded(std::move(input));
  std::mt19937_64 random(seed);
  for (unsigned long long index = 0; index < runs; ++index)
    run(bounded(mutate(corpus[random() % corpus.size()], random)));
  std::printf("fuzz driver: %zu corpus inputs, %llu mutated runs from seed %llu, no fault\n", corpus.size(), runs,
              seed);
  return 0;
}
