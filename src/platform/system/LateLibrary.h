// A shared library opened when its first task comes rather than when the program starts. Every library
// the program is linked against is loaded, relocated and set up before `main`, and each one lengthens
// the lookups of all the others: one that only a rare task needs (HTTP, archives, the display probe)
// costs every start for nothing.
#pragma once

#include <string>

namespace qv::platform {

class LateLibrary {
 public:
  // Opens `name` by the name the program would have been linked against (the library path decides
  // which file it is, as it would have at the start) and keeps it loaded for the life of the process:
  // what its functions hand out may outlive any one caller.
  explicit LateLibrary(const char* name);

  // Takes the function `symbol` into `function`, left null when the library has none; the first one
  // missing is the failure.
  template <class Function>
  void bind(Function& function, const char* symbol) {
    function = reinterpret_cast<Function>(find(symbol));
  }

  // Empty when the library opened and every function asked for was found; else why not, in words.
  const std::string& failure() const { return failure_; }

 private:
  void* find(const char* symbol);

  std::string name_;
  void* handle_ = nullptr;
  std::string failure_;
};

// A table of one library's functions, with a `failure` text, bound by `bindAll(library, table)`. A table
// that misses any function comes back empty but for its failure: nothing half-bound is ever called.
template <class Table, class BindAll>
Table bindTable(const char* name, BindAll bindAll) {
  Table table;
  LateLibrary library(name);
  bindAll(library, table);
  if (!library.failure().empty()) {
    table = Table{};
    table.failure = library.failure();
  }
  return table;
}

}  // namespace qv::platform
