// What every settings section is made with: the agent model (its snapshots through the window's feed,
// its operations through tasks), the models of the sections that have their own, the desktop's panels
// and links, and the formats of dates. A part that is absent leaves its section empty of it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Concurrency/Async.h"
#include "Velmoran/model/SettingsFormats.h"
#include "Velmoran/shell/settings/SettingsDesktop.h"

namespace qv::diagnostics {
class DiagnosticLog;
}
namespace qv::agent {
class AgentLiveOps;
}

namespace qv::app {

class AgentModel;
class AgentFrontEnd;
class AgentUpdateModel;
class AIToolsOwner;
class DatabaseConnectionsModel;
class ServersSettingsModel;
class TerminalHandoffs;

struct SettingsParts {
  concurrency::Executor executor;
  std::shared_ptr<AgentModel> model;
  std::shared_ptr<AgentFrontEnd> front;
  std::shared_ptr<DatabaseConnectionsModel> databases;
  std::shared_ptr<AIToolsOwner> aiTools;
  std::shared_ptr<ServersSettingsModel> servers;
  std::shared_ptr<AgentUpdateModel> updates;
  std::shared_ptr<agent::AgentLiveOps> liveOps;
  std::shared_ptr<TerminalHandoffs> handoffs;
  std::shared_ptr<diagnostics::DiagnosticLog> diagnostics;
  std::filesystem::path accessJournalLocation;
  std::filesystem::path diagnosticsLocation;
  std::shared_ptr<SettingsDesktop> desktop = std::make_shared<SystemSettingsDesktop>();
  // Brings the permissions window to the front, opening it when it is not open.
  std::function<void()> openPermissions;
  // "Check now": the manifest asked at once, then the update considered against it.
  std::function<concurrency::Async<void>()> checkForUpdates;
  // The self-hosting guide the servers' links open; no link while it is empty.
  std::string selfHostingGuide;
  // The running program's version and build, as the update section shows them.
  std::string shortVersion;
  std::string buildNumber;
  SettingsFormats formats;
};

}  // namespace qv::app
