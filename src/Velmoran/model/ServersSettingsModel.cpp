// The servers list, its edits, its live state and the catalogue of the publisher's nodes.
#include "Velmoran/model/ServersSettingsModel.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "AgentCore/liveops/AgentLiveOps.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "RendezvousClient/RendezvousPresenceFleet.h"
#include "Velmoran/model/SettingsTexts.h"
#include "core/Bytes.h"
#include "core/Text.h"

namespace qv::app {

using concurrency::Async;

namespace {

std::string trimmedTabsAndSpaces(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

std::string uppercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::optional<std::string> nonEmpty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::shared_ptr<ServersSettingsModel> ServersSettingsModel::make(const concurrency::Executor& executor, Parts parts) {
  return concurrency::makeActor<ServersSettingsModel>(executor, std::move(parts));
}

ServersSettingsModel::ServersSettingsModel(concurrency::Badge<ServersSettingsModel>,
                                           const concurrency::Executor& executor, Parts parts)
    : Actor(executor), parts_(std::move(parts)) {}

std::uint16_t ServersSettingsModel::portNumber(std::string_view text) {
  auto trimmed = trimmedTabsAndSpaces(text);
  std::string_view digits = trimmed;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value > 65535) return 0;
  if (negative && value != 0) return 0;
  return static_cast<std::uint16_t>(value);
}

Async<ServersView> ServersSettingsModel::view() { return onStrand(&ServersSettingsModel::currentView); }

void ServersSettingsModel::listen(std::function<void(const ServersView&)> listener) {
  enqueueOnStrand(&ServersSettingsModel::listenOnStrand, std::move(listener));
}

void ServersSettingsModel::listenOnStrand(std::function<void(const ServersView&)> listener) {
  listeners_.push_back(std::move(listener));
}

void ServersSettingsModel::change(const std::function<void(ServersView&)>& edit) {
  auto next = view_;
  edit(next);
  if (next == view_) return;
  view_ = std::move(next);
  for (const auto& listener : listeners_) listener(view_);
}

Async<void> ServersSettingsModel::noted(std::string text) {
  if (parts_.note) co_await parts_.note(std::move(text));
}

Async<void> ServersSettingsModel::reloadList() {
  auto read = [directory = parts_.directory] { return directory->current(); };
  auto listed = co_await parts_.blocking->run(std::move(read));
  if (!listed) co_return;
  change([&](ServersView& view) { view.endpoints = listed->entries; });
}

Async<void> ServersSettingsModel::reload() { return onStrand(&ServersSettingsModel::reloadOnStrand); }

Async<void> ServersSettingsModel::reloadOnStrand() {
  co_await reloadList();
  std::optional<manifest::ServiceManifest> manifest;
  std::optional<std::string> notice;
  if (parts_.liveOps) {
    manifest = parts_.liveOps->manifest();
    notice = parts_.liveOps->nodeCatalogNotice();
  }
  auto read = [nodes = parts_.nodes, manifest = std::move(manifest)] {
    return nodes ? nodes->entries(manifest) : std::vector<agent::NodeDirectory::Entry>{};
  };
  auto catalogue = co_await parts_.blocking->run(std::move(read));
  change([&](ServersView& view) {
    if (catalogue) view.catalogue = std::move(*catalogue);
    view.catalogueNotice = notice;
  });
}

Async<void> ServersSettingsModel::refreshLive() { return onStrand(&ServersSettingsModel::refreshLiveOnStrand); }

Async<void> ServersSettingsModel::refreshLiveOnStrand() {
  auto fleet = parts_.fleet ? parts_.fleet() : nullptr;
  std::vector<domain::RendezvousEndpoint> live;
  std::vector<agent::NodeUpdate> updates;
  if (fleet) {
    live = co_await fleet->connectedEndpoints();
    const auto builds = co_await fleet->nodeBuilds();
    updates = agent::NodeUpdate::list(view_.endpoints, builds, parts_.publisherPoints,
                                      std::string(rendezvous::CompanionNode::build));
  }
  change([&](ServersView& view) {
    view.live = std::move(live);
    view.updates = std::move(updates);
  });
}

Async<bool> ServersSettingsModel::add(NewServerForm form) { return onStrand(&ServersSettingsModel::addOnStrand, std::move(form)); }

Async<bool> ServersSettingsModel::addOnStrand(NewServerForm form) {
  domain::RendezvousEndpoint endpoint;
  endpoint.host = form.host;
  endpoint.port = portNumber(form.port);
  endpoint.roles = form.roles;
  endpoint.name = nonEmpty(trimmedTabsAndSpaces(form.name));
  endpoint.region = nonEmpty(uppercased(trimmedTabsAndSpaces(form.region)));
  const auto fingerprint = qv::text::trimSpacesAndNewlines(form.fingerprint);
  if (!fingerprint.empty()) {
    auto decoded = qv::base64Decode(fingerprint);
    if (!decoded) {
      change([](ServersView& view) { view.failure = std::string(SettingsTexts::fingerprintParseFailure); });
      co_return false;
    }
    endpoint.keyFingerprint = std::move(*decoded);
  }
  auto write = [directory = parts_.directory, endpoint] { return directory->add(endpoint); };
  auto added = co_await parts_.blocking->run(std::move(write));
  if (!added) co_return false;
  if (!*added) {
    const auto failure = SettingsTexts::rendezvousFailureText(added->error());
    change([&](ServersView& view) { view.failure = failure; });
    co_return false;
  }
  change([](ServersView& view) { view.failure.reset(); });
  co_await reloadList();
  co_await noted("the server " + endpoint.name.value_or(form.host) + " was added");
  co_return true;
}

Async<void> ServersSettingsModel::remove(std::int64_t position, agent::RendezvousEntryAddress entry) {
  return onStrand(&ServersSettingsModel::removeOnStrand, position, std::move(entry));
}

Async<void> ServersSettingsModel::removeOnStrand(std::int64_t position, agent::RendezvousEntryAddress entry) {
  auto write = [directory = parts_.directory, position, entry] { return directory->remove(position, entry); };
  auto removed = co_await parts_.blocking->run(std::move(write));
  if (!removed) co_return;
  if (!*removed) {
    const auto failure = SettingsTexts::rendezvousFailureText(removed->error());
    change([&](ServersView& view) { view.failure = failure; });
    co_return;
  }
  change([](ServersView& view) { view.failure.reset(); });
  co_await reloadList();
  co_await noted("the server was removed from the list");
}

Async<bool> ServersSettingsModel::rename(std::int64_t position, agent::RendezvousEntryAddress entry, std::string name,
                                         std::string region) {
  return onStrand(&ServersSettingsModel::renameOnStrand, position, std::move(entry), std::move(name), std::move(region));
}

Async<bool> ServersSettingsModel::renameOnStrand(std::int64_t position, agent::RendezvousEntryAddress entry,
                                                 std::string name, std::string region) {
  auto write = [directory = parts_.directory, position, entry, name = nonEmpty(std::move(name)),
                region = nonEmpty(std::move(region))] { return directory->relabel(position, entry, name, region); };
  auto renamed = co_await parts_.blocking->run(std::move(write));
  if (!renamed) co_return false;
  if (!*renamed) {
    const auto failure = SettingsTexts::rendezvousFailureText(renamed->error());
    change([&](ServersView& view) { view.failure = failure; });
    co_return false;
  }
  change([](ServersView& view) { view.failure.reset(); });
  co_await reloadList();
  co_return true;
}

Async<void> ServersSettingsModel::move(std::int64_t from, agent::RendezvousEntryAddress entry, std::int64_t to) {
  return onStrand(&ServersSettingsModel::moveOnStrand, from, std::move(entry), to);
}

Async<void> ServersSettingsModel::moveOnStrand(std::int64_t from, agent::RendezvousEntryAddress entry, std::int64_t to) {
  auto write = [directory = parts_.directory, from, entry, to] { return directory->move(from, entry, to); };
  (void)co_await parts_.blocking->run(std::move(write));
  co_await reloadList();
}

Async<void> ServersSettingsModel::checkSpeeds() { return onStrand(&ServersSettingsModel::checkSpeedsOnStrand); }

Async<void> ServersSettingsModel::checkSpeedsOnStrand() {
  if (view_.isCheckingSpeed || !parts_.measure) co_return;
  std::vector<domain::RendezvousEndpoint> signalling;
  for (const auto& endpoint : view_.endpoints) {
    if (endpoint.serves(domain::RendezvousRole::signaling)) signalling.push_back(endpoint);
  }
  if (signalling.empty()) co_return;
  change([](ServersView& view) { view.isCheckingSpeed = true; });
  auto speeds = co_await parts_.measure(std::move(signalling));
  change([&](ServersView& view) {
    view.speeds = std::move(speeds);
    view.isCheckingSpeed = false;
  });
}

}  // namespace qv::app
