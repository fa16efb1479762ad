// Saved server connections listed, added, removed and tested from the agent's terminal.
#include "Velmoran/app/DatabaseCommands.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <charconv>
#include <fmt/format.h>

#include "AgentCore/databases/DatabaseAgentService.h"
#include "DatabaseService/servers/DatabaseConnectionStore.h"
#include "DatabaseService/servers/DatabaseSuggestions.h"
#include "DatabaseService/servers/ServerDatabases.h"

namespace qv::app::DatabaseCommands {

namespace {

namespace Case = domain::DatabaseErrorCase;

// The failure's own words where it has them, else its wire code.
std::string describe(const domain::DatabaseError& error) {
  if (const auto* failed = std::get_if<Case::connectionFailed>(&error)) return failed->message;
  if (const auto* failed = std::get_if<Case::authenticationFailed>(&error)) return failed->message;
  if (const auto* failed = std::get_if<Case::tlsFailed>(&error)) return failed->message;
  if (const auto* failed = std::get_if<Case::failed>(&error)) return failed->message;
  return agent::DatabaseAgentService::failure(error).code;
}

std::string engineName(domain::DatabaseEngine engine) {
  return engine == domain::DatabaseEngine::mysql ? "MySQL" : "PostgreSQL";
}

// The n-th entry of the list (from 1), or none.
std::optional<databases::DatabaseConnectionEntry> numbered(const databases::DatabaseConnectionStore& store,
                                                           std::string_view text) {
  std::size_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number == 0) return std::nullopt;
  const auto entries = store.list();
  if (number > entries.size()) return std::nullopt;
  return entries[number - 1];
}

void closeIdle(const concurrency::Executor& executor, const std::shared_ptr<databases::ServerDatabases>& servers,
               const domain::DatabaseConnectionID& id) {
  if (!servers) return;
  asio::co_spawn(executor, servers->closeIdleSessions(id), asio::detached);
}

}  // namespace

std::string listing(const databases::DatabaseConnectionStore& store) {
  const auto entries = store.list();
  if (entries.empty()) return "no saved database connections\n";
  std::string text;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const auto& entry = entries[index];
    text += fmt::format("{}. {}  {} {}  {}{}\n", index + 1, entry.name, engineName(entry.engine), entry.address(),
                        entry.user, entry.allowsChanges ? "  (changes allowed)" : "");
  }
  return text;
}

bool command(const std::string& line, const concurrency::Executor& executor,
             const std::shared_ptr<databases::DatabaseConnectionStore>& store,
             const std::shared_ptr<databases::ServerDatabases>& servers, const Printer& print) {
  const std::string_view text(line);
  if (text != "databases" && !text.starts_with("databases ")) return false;
  if (!store) {
    print("saved database connections are unavailable: database-connections.json could not be read\n");
    return true;
  }
  if (text == "databases") {
    print(listing(*store));
    return true;
  }
  const auto rest = text.substr(10);
  if (rest.starts_with("add ")) {
    auto reading = databases::DatabaseSuggestions::connection(rest.substr(4));
    if (!reading) {
      print("not a postgres:// or mysql:// connection URL\n");
      return true;
    }
    if (reading->entry.name.empty()) reading->entry.name = reading->entry.address();
    if (!store->save(reading->entry, reading->password)) {
      print("the connection could not be saved\n");
      return true;
    }
    print("saved " + reading->entry.name + "\n");
    return true;
  }
  if (rest.starts_with("remove ")) {
    const auto entry = numbered(*store, rest.substr(7));
    if (!entry) {
      print("no such connection (type databases)\n");
      return true;
    }
    if (!store->remove(entry->id)) {
      print("the connection could not be removed\n");
      return true;
    }
    closeIdle(executor, servers, entry->id);
    print("removed " + entry->name + "\n");
    return true;
  }
  if (rest.starts_with("test ")) {
    const auto entry = numbered(*store, rest.substr(5));
    if (!entry || !servers) {
      print("no such connection (type databases)\n");
      return true;
    }
    auto password = store->password(entry->id);
    if (!password) {
      print(entry->name + ": the password could not be read from this computer's secret store\n");
      return true;
    }
    auto testing = [servers, entry = *entry, password = std::move(*password), print]() mutable -> concurrency::Async<void> {
      const auto probe = co_await servers->probe(entry, std::move(password));
      if (!probe) {
        print(entry.name + ": " + describe(probe.error()) + "\n");
        co_return;
      }
      print(fmt::format("{}: {} {}{}\n", entry.name, engineName(entry.engine), probe->serverVersion.value_or("(version not reported)"),
                        probe->isSuperuser ? ", superuser" : ""));
    };
    asio::co_spawn(executor, std::move(testing), asio::detached);
    return true;
  }
  print("databases, databases add <URL>, databases remove <n> or databases test <n>\n");
  return true;
}

}  // namespace qv::app::DatabaseCommands
