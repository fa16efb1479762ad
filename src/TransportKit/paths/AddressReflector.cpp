// The reflection's socket work, run on the blocking executor: bind, send every request, collect answers
// by transaction id until the deadline or until every endpoint answered.
#include "TransportKit/paths/AddressReflector.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "Concurrency/BlockingIOExecutor.h"
#include "TransportKit/paths/NumericSocketAddress.h"
#include "platform/posix/UniqueFd.h"

namespace qv::transport {

namespace {

using Clock = std::chrono::steady_clock;

struct Request {
  std::size_t index = 0;
  Clock::time_point sentAt;
};

struct Answer {
  StunMessage::Reflection reflection;
  std::chrono::nanoseconds roundTrip{0};
};

void setReceiveTimeout(int socket, std::chrono::nanoseconds left) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(left);
  // Below a microsecond, zero would mean no time-out at all: wait the one microsecond instead.
  const auto wait = std::max<std::int64_t>(micros.count(), 1);
  timeval limit{static_cast<time_t>(wait / 1'000'000), static_cast<suseconds_t>(wait % 1'000'000)};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

std::map<std::size_t, Answer> collect(int socket, const std::vector<std::pair<qv::Bytes, Request>>& requests,
                                      std::size_t endpoints, Clock::time_point deadline) {
  std::map<std::size_t, Answer> answers;
  std::vector<std::uint8_t> buffer(StunMessage::maximumLength);
  while (answers.size() < endpoints) {
    if (Clock::now() >= deadline) break;
    setReceiveTimeout(socket, deadline - Clock::now());
    const auto received = ::recv(socket, buffer.data(), buffer.size(), 0);
    if (received <= 0) break;
    const auto arrived = Clock::now();
    const qv::Bytes datagram(std::span(buffer.data(), static_cast<std::size_t>(received)));
    for (const auto& [transaction, request] : requests) {
      if (answers.contains(request.index)) continue;
      auto parsed = StunMessage::parse(datagram, transaction);
      if (auto* reflection = std::get_if<StunMessage::Reflection>(&parsed)) {
        answers.emplace(request.index, Answer{std::move(*reflection), arrived - request.sentAt});
        break;
      }
    }
  }
  return answers;
}

ReflectionOutcome outcomeOf(const std::map<std::size_t, Answer>& answers) {
  ReflectionOutcome outcome;
  outcome.answers = static_cast<std::int64_t>(answers.size());
  if (answers.empty()) return outcome;
  outcome.mapped = answers.begin()->second.reflection.mapped;
  for (const auto& [index, answer] : answers)
    if (!outcome.roundTrip || answer.roundTrip < *outcome.roundTrip) outcome.roundTrip = answer.roundTrip;
  if (answers.size() >= 2) {
    const bool same = std::all_of(answers.begin(), answers.end(),
                                  [&](const auto& each) { return each.second.reflection.mapped == outcome.mapped; });
    outcome.mapping = same ? AddressMapping::endpointIndependent : AddressMapping::endpointDependent;
  }
  return outcome;
}

}  // namespace

ReflectionResult AddressReflector::reflectNow(const RelayAddress& from, const std::vector<ReflectedEndpoint>& via,
                                              std::chrono::nanoseconds window) {
  namespace failure = reflection_failure;
  if (via.empty()) return std::unexpected(failure::NoEndpoints{});
  const auto local = NumericSocketAddress::resolve(from.host, from.port);
  if (!local) return std::unexpected(failure::MalformedAddress{from.host, from.port});
  const platform::posix::UniqueFd socket(::socket(local->family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::unexpected(failure::SocketUnavailable{errno});
  const int reuse = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (::bind(socket.get(), local->address(), local->length) != 0)
    return std::unexpected(failure::LocalPortUnavailable{errno});
  std::optional<ReflectionFailure> last;
  std::vector<std::pair<qv::Bytes, Request>> requests;
  for (std::size_t index = 0; index < via.size(); ++index) {
    const auto& endpoint = via[index];
    const auto remote = NumericSocketAddress::resolve(endpoint.address, endpoint.port);
    if (!remote) {
      last = failure::MalformedAddress{endpoint.address, endpoint.port};
      continue;
    }
    if (remote->family != local->family) {
      last = failure::AddressFamilyMismatch{};
      continue;
    }
    auto [request, transaction] = StunMessage::makeRequest();
    const auto sent = ::sendto(socket.get(), request.data.data(), request.size(), 0, remote->address(), remote->length);
    if (sent <= 0) {
      last = failure::SendFailed{errno};
      continue;
    }
    requests.emplace_back(std::move(transaction), Request{index, Clock::now()});
  }
  if (requests.empty()) return std::unexpected(*last);
  const auto deadline = Clock::now() + window;
  return outcomeOf(collect(socket.get(), requests, via.size(), deadline));
}

concurrency::Async<ReflectionResult> AddressReflector::reflect(std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                                               RelayAddress from, std::vector<ReflectedEndpoint> via,
                                                               std::chrono::nanoseconds window) {
  if (via.empty()) co_return std::unexpected(reflection_failure::NoEndpoints{});
  auto work = [from = std::move(from), via = std::move(via), window] { return reflectNow(from, via, window); };
  auto done = co_await blocking->run(std::move(work));
  if (!done) co_return std::unexpected(reflection_failure::SocketUnavailable{ECANCELED});
  co_return std::move(*done);
}

}  // namespace qv::transport
