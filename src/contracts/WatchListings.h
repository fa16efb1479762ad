// The records of the watch's lists of managed processes, places in workspaces and bookmarks, and the test
// that typed input meant for a terminal is risky.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Uuid.h"

namespace qv::contracts {

// Text lengths count user-perceived characters. The builders cut and cap; decoding keeps what it reads.
struct WatchProcess {
  // Any other text reads as other.
  QV_NESTED_ENUM(State, running, stopped, crashed, starting, other)
  QV_NESTED_ENUM_TOLERANT(State, other)

  static constexpr std::int64_t nameLimit = 40;

  qv::Uuid id;
  std::string name;
  State state = State::other;
  std::optional<std::int32_t> exitCode;

  // The name cut to its first 40 characters, nothing appended.
  static WatchProcess make(qv::Uuid id, std::string_view name, State state, std::optional<std::int32_t> exitCode);
  friend bool operator==(const WatchProcess&, const WatchProcess&) = default;
};
QV_RECORD(WatchProcess, id, name, state, exitCode)

struct WatchPlaces {
  static constexpr std::int64_t maxPlaces = 30;

  struct Place {
    qv::Uuid workspace;
    std::string path;
    std::string name;

    // "<WORKSPACE UUID>/<path>"; the name does not enter it.
    std::string id() const { return workspace.text() + "/" + path; }
    friend bool operator==(const Place&, const Place&) = default;
  };

  std::optional<Place> current;
  std::vector<Place> places;
  bool hasMore = false;

  // The first 30 places kept; hasMore also when more were given.
  static WatchPlaces make(std::optional<Place> current, std::vector<Place> places, bool hasMore);
  friend bool operator==(const WatchPlaces&, const WatchPlaces&) = default;
};
QV_RECORD(WatchPlaces::Place, workspace, path, name)
QV_RECORD(WatchPlaces, current, places, hasMore)

struct WatchBookmark {
  qv::Uuid id;
  std::string title;
  std::string command;
  bool hasParameters = false;
  friend bool operator==(const WatchBookmark&, const WatchBookmark&) = default;
};
QV_RECORD(WatchBookmark, id, title, command, hasParameters)

namespace WatchInputCheck {

// Input the shared command rating calls high that also starts with one of the watch's command words
// (compared in lower case) or holds one of its forceful fragments (as typed).
bool isRisky(std::string_view text);

}  // namespace WatchInputCheck

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, WatchProcess, WatchPlaces::Place, WatchPlaces, WatchBookmark)
