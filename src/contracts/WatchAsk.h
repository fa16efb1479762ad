// The watch companion's asks.
#pragma once

#include <variant>

#include "core/Enum.h"
#include "core/Variant.h"

namespace qv::contracts {

// The keys of WatchAsk's cases, in declaration order; each equals its case name.
QV_ENUM(WatchAskCodingKeys, terminals, tail, answer, choose, disconnect, overview, conversation, press,
        connect, builds, transcript, scrollback, processes, processLog, places, openTerminal, closeTerminal,
        type, bookmarks, message, key, image, decide)

// The watch companion's request, in the single-key form; every case is known by its key.
namespace WatchAskCase {
QV_UNIT_CASE(terminals)
QV_UNIT_CASE(tail)
QV_UNIT_CASE(answer)
QV_UNIT_CASE(choose)
QV_UNIT_CASE(disconnect)
QV_UNIT_CASE(overview)
QV_UNIT_CASE(conversation)
QV_UNIT_CASE(press)
QV_UNIT_CASE(connect)
QV_UNIT_CASE(builds)
QV_UNIT_CASE(transcript)
QV_UNIT_CASE(scrollback)
QV_UNIT_CASE(processes)
QV_UNIT_CASE(processLog)
QV_UNIT_CASE(places)
QV_UNIT_CASE(openTerminal)
QV_UNIT_CASE(closeTerminal)
QV_UNIT_CASE(type)
QV_UNIT_CASE(bookmarks)
QV_UNIT_CASE(message)
QV_UNIT_CASE(key)
QV_UNIT_CASE(image)
QV_UNIT_CASE(decide)
}  // namespace WatchAskCase

using WatchAsk =
    std::variant<WatchAskCase::terminals, WatchAskCase::tail, WatchAskCase::answer, WatchAskCase::choose,
                 WatchAskCase::disconnect, WatchAskCase::overview, WatchAskCase::conversation,
                 WatchAskCase::press, WatchAskCase::connect, WatchAskCase::builds, WatchAskCase::transcript,
                 WatchAskCase::scrollback, WatchAskCase::processes, WatchAskCase::processLog,
                 WatchAskCase::places, WatchAskCase::openTerminal, WatchAskCase::closeTerminal,
                 WatchAskCase::type, WatchAskCase::bookmarks, WatchAskCase::message, WatchAskCase::key,
                 WatchAskCase::image, WatchAskCase::decide>;

}  // namespace qv::contracts
