// The owner's saved server connections on the agent's terminal: `databases` lists them, `databases add
// <URL>` saves one read from a postgres:// or mysql:// URL, `databases remove <n>` removes the n-th of
// the list, and `databases test <n>` signs in to it and reports the server.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Concurrency/Async.h"

namespace qv::databases {
class DatabaseConnectionStore;
class ServerDatabases;
}  // namespace qv::databases

namespace qv::app::DatabaseCommands {

using Printer = std::function<void(const std::string&)>;

// "n. name  engine address  user" lines in list order, changes allowed marked; a line saying there is
// none otherwise.
std::string listing(const databases::DatabaseConnectionStore& store);

// False for any other line. A connection test answers later, through `print`, from the executor.
bool command(const std::string& line, const concurrency::Executor& executor,
             const std::shared_ptr<databases::DatabaseConnectionStore>& store,
             const std::shared_ptr<databases::ServerDatabases>& servers, const Printer& print);

}  // namespace qv::app::DatabaseCommands
