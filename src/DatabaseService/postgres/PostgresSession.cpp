// PostgreSQL sessions: sign-in, simple-query exchanges with row intakes, deadlines and cancel requests.
#include "DatabaseService/postgres/PostgresSession.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "DatabaseService/DatabaseSQL.h"
#include "DatabaseService/SQLiteReader.h"
#include "DatabaseService/postgres/PostgresSignIn.h"
#include "DatabaseService/servers/ServerTransport.h"
#include "core/Text.h"

namespace qv::databases {
namespace {

namespace Case = domain::DatabaseErrorCase;
namespace Backend = PostgresBackendCase;
namespace Auth = PostgresAuthenticationCase;

constexpr auto cancelGrace = std::chrono::seconds(2);
constexpr auto cancelConnectLimit = std::chrono::seconds(3);
constexpr auto cancelLinger = std::chrono::milliseconds(100);
constexpr std::string_view noPassword = "no password is saved for this connection on this computer";

domain::DatabaseError authenticationFailed(std::string message) {
  return Case::authenticationFailed{std::move(message)};
}

std::string_view textOf(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string repairedText(std::span<const std::uint8_t> bytes) {
  return DatabaseSQL::repairedText(bytes);
}

std::optional<std::int64_t> integerText(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<double> realText(std::string_view text) {
  if (text == "Infinity") return HUGE_VAL;
  if (text == "-Infinity") return -HUGE_VAL;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string durationMilliseconds(std::int64_t milliseconds) {
  return std::to_string(milliseconds);
}

}  // namespace

domain::DatabaseValue decodePostgresValue(const std::optional<qv::Bytes>& raw, std::uint32_t typeOID,
                                          const PostgresRowIntake& intake) {
  if (!raw) return decodePostgresValue(std::optional<std::span<const std::uint8_t>>(), typeOID, intake);
  return decodePostgresValue(std::optional(raw->span()), typeOID, intake);
}

bool postgresRowCells(std::span<const std::uint8_t> body, std::vector<std::optional<std::span<const std::uint8_t>>>& cells) {
  cells.clear();
  if (body.size() < 2) return false;
  const auto count = static_cast<std::int16_t>(qv::getBigEndian<std::uint16_t>(body, 0));
  if (count < 0) return false;
  std::size_t at = 2;
  for (std::int16_t index = 0; index < count; ++index) {
    if (body.size() - at < 4) return false;
    const auto length = static_cast<std::int32_t>(qv::getBigEndian<std::uint32_t>(body, at));
    at += 4;
    if (length < 0) {
      cells.emplace_back();
      continue;
    }
    if (body.size() - at < static_cast<std::size_t>(length)) return false;
    cells.emplace_back(body.subspan(at, static_cast<std::size_t>(length)));
    at += static_cast<std::size_t>(length);
  }
  return true;
}

domain::DatabaseValue decodePostgresValue(std::optional<std::span<const std::uint8_t>> raw, std::uint32_t typeOID,
                                          const PostgresRowIntake& intake) {
  if (!raw) return domain::DatabaseValueCase::null{};
  const auto bytes = *raw;
  const auto text = textOf(bytes);
  switch (typeOID) {
    case 20:
    case 21:
    case 23:
    case 26:
      if (const auto value = integerText(text)) return domain::DatabaseValueCase::integer{*value};
      break;
    case 16:
      if (text == "t") return domain::DatabaseValueCase::text{"true", std::nullopt};
      if (text == "f") return domain::DatabaseValueCase::text{"false", std::nullopt};
      break;
    case 17:
      if (auto blob = DatabaseSQL::postgresBlob(bytes, intake.blobPrefix)) return std::move(*blob);
      break;
    case 700:
    case 701:
      if (text == "NaN") return domain::DatabaseValueCase::text{"NaN", std::nullopt};
      if (const auto value = realText(text)) return domain::DatabaseValueCase::real{*value};
      return domain::DatabaseValueCase::text{repairedText(bytes), std::nullopt};
    default:
      break;
  }
  return DatabaseSQL::textValue(bytes, intake.textLimit);
}

// The deadline of one exchange, and whether the server was already asked to cancel.
struct PostgresSession::Watch {
  Deadline deadline;
  std::stop_token stop;
  bool cancelSent = false;
};

struct PostgresSession::SignIn {
  const std::string& user;
  const qv::SecretBytes* password;
  std::optional<PostgresSCRAM> scram;
  std::optional<qv::Bytes> expectedSignature;
  bool serverProved = false;
};

PostgresSession::PostgresSession(ServerEndpoint endpoint, std::unique_ptr<ServerTransport> transport)
    : endpoint_(std::move(endpoint)), transport_(std::move(transport)) {}

PostgresSession::~PostgresSession() {
  close();
}

PostgresSession::Parameters PostgresSession::startupParameters(std::chrono::nanoseconds statementTime) {
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(statementTime).count();
  const auto limit = durationMilliseconds(std::max<std::int64_t>(milliseconds, 1));
  return {{"application_name", "Quorvantel"},
          {"client_encoding", "UTF8"},
          {"DateStyle", "ISO, MDY"},
          {"bytea_output", "hex"},
          {"default_transaction_read_only", "on"},
          {"statement_timeout", limit},
          {"lock_timeout", limit},
          {"idle_in_transaction_session_timeout",
           durationMilliseconds(std::max<std::int64_t>(4 * milliseconds, 1000))}};
}

bool PostgresSession::isSuperuser() const {
  const auto found = parameters_.find("is_superuser");
  return found != parameters_.end() && found->second == "on";
}

domain::DatabaseError PostgresSession::breakWith(domain::DatabaseError error) {
  broken_ = true;
  transport_->close();
  return error;
}

std::expected<void, domain::DatabaseError> PostgresSession::send(std::span<const std::uint8_t> bytes) {
  // A failed send leaves the connection in an unknown state: the session is not used again.
  auto sent = transport_->send(bytes);
  if (!sent) return std::unexpected(breakWith(sent.error()));
  return {};
}

std::expected<PostgresFrame, domain::DatabaseError> PostgresSession::nextFrame(Watch& watch) {
  for (;;) {
    auto next = buffer_.nextFrame();
    if (!next) {
      if (std::holds_alternative<PostgresMessageFailureCase::tooLarge>(next.error()))
        return std::unexpected(breakWith(Case::rowTooLarge{buffer_.maximumLength()}));
      return std::unexpected(breakWith(Case::connectionFailed{"the server sent a malformed message"}));
    }
    if (*next) return **next;
    auto received = transport_->receive(watch.cancelSent ? watch.deadline + cancelGrace : watch.deadline);
    if (received) {
      buffer_.append(received->span());
      continue;
    }
    if (watch.stop.stop_requested()) {
      breakWith(Case::failed{});
      sendCancelRequest(processID_, endpoint_, secretKey_);
      return std::unexpected(Case::failed{"interrupted"});
    }
    if (std::holds_alternative<Case::timedOut>(received.error())) {
      if (!watch.cancelSent) {
        // The server may still stop the statement and answer; the connection goes 2 s later.
        watch.cancelSent = true;
        sendCancelRequest(processID_, endpoint_, secretKey_);
        continue;
      }
      return std::unexpected(breakWith(Case::timedOut{}));
    }
    return std::unexpected(breakWith(received.error()));
  }
}

std::expected<PostgresBackendMessage, domain::DatabaseError> PostgresSession::nextMessage(Watch& watch) {
  const auto frame = nextFrame(watch);
  if (!frame) return std::unexpected(frame.error());
  auto message = decodePostgresMessage(frame->type, frame->body);
  if (!message) return std::unexpected(breakWith(Case::connectionFailed{"the server sent a malformed message"}));
  return std::move(*message);
}

std::expected<void, domain::DatabaseError> PostgresSession::start(const std::string& user,
                                                                  const std::string& database,
                                                                  const qv::SecretBytes* password,
                                                                  const Parameters& parameters,
                                                                  Deadline deadline) {
  Parameters all{{"user", user}, {"database", database}};
  all.insert(all.end(), parameters.begin(), parameters.end());
  if (auto sent = send(PostgresFrontend::startup(all).span()); !sent) return sent;
  SignIn state{user, password, std::nullopt, std::nullopt, false};
  Watch watch{deadline, {}, false};
  for (;;) {
    auto message = nextMessage(watch);
    if (!message) return std::unexpected(message.error());
    if (auto* request = std::get_if<Backend::authentication>(&*message)) {
      if (auto answered = answer(request->request, state); !answered) return answered;
    } else if (auto* key = std::get_if<Backend::backendKeyData>(&*message)) {
      processID_ = key->processID;
      secretKey_ = key->secretKey;
    } else if (auto* status = std::get_if<Backend::parameterStatus>(&*message)) {
      parameters_.insert_or_assign(status->name, status->value);
    } else if (auto* ready = std::get_if<Backend::readyForQuery>(&*message)) {
      transactionStatus_ = ready->status;
      return {};
    } else if (auto* error = std::get_if<Backend::error>(&*message)) {
      if (error->fields.code().starts_with("28"))
        return std::unexpected(authenticationFailed(error->fields.text()));
      return std::unexpected(Case::connectionFailed{error->fields.text()});
    } else if (std::holds_alternative<Backend::notice>(*message) ||
               *message == PostgresBackendMessage(Backend::Bare::negotiateProtocolVersion)) {
      continue;
    } else {
      return std::unexpected(Case::connectionFailed{"unexpected message during sign-in"});
    }
  }
}

std::expected<void, domain::DatabaseError> PostgresSession::answer(const PostgresAuthentication& request,
                                                                   SignIn& state) {
  const auto passwordBytes = [&] { return state.password->reveal(); };
  if (std::holds_alternative<Auth::ok>(request)) {
    if (state.scram && !state.serverProved)
      return std::unexpected(authenticationFailed("the server did not prove it knows the password"));
    return {};
  }
  if (std::holds_alternative<Auth::cleartextPassword>(request)) {
    if (state.password == nullptr) return std::unexpected(authenticationFailed(std::string(noPassword)));
    if (endpoint_.encryption == domain::DatabaseEncryption::none &&
        !domain::DatabaseHost::isLoopbackHost(endpoint_.host))
      return std::unexpected(authenticationFailed(
          "the server asks for the password in the clear over an unencrypted connection"));
    auto body = postgresPasswordMessage(passwordBytes());
    auto message = PostgresFrontend::message('p', body.span());
    std::fill(body.data.begin(), body.data.end(), 0);
    auto sent = send(message.span());
    std::fill(message.data.begin(), message.data.end(), 0);
    return sent;
  }
  if (const auto* md5 = std::get_if<Auth::md5Password>(&request)) {
    if (state.password == nullptr) return std::unexpected(authenticationFailed(std::string(noPassword)));
    const auto response = postgresMD5Response(state.user, passwordBytes(), md5->salt.span());
    return send(
        PostgresFrontend::message('p', postgresPasswordMessage(qv::Bytes::fromText(response).span()).span())
            .span());
  }
  if (const auto* sasl = std::get_if<Auth::sasl>(&request)) {
    if (std::find(sasl->mechanisms.begin(), sasl->mechanisms.end(), "SCRAM-SHA-256") ==
        sasl->mechanisms.end()) {
      std::string names;
      for (const auto& name : sasl->mechanisms) names += (names.empty() ? "" : ", ") + name;
      return std::unexpected(authenticationFailed("unsupported sign-in methods: " + names));
    }
    if (state.password == nullptr) return std::unexpected(authenticationFailed(std::string(noPassword)));
    // The server takes the user from the start-up message.
    state.scram.emplace("", qv::SecretBytes(passwordBytes()));
    return send(
        PostgresFrontend::saslInitialResponse("SCRAM-SHA-256", state.scram->initialResponse().span()).span());
  }
  if (const auto* next = std::get_if<Auth::saslContinue>(&request)) {
    if (!state.scram) return std::unexpected(authenticationFailed("unexpected SASL step"));
    auto final = state.scram->clientFinal(repairedText(next->data.span()));
    if (!final) return std::unexpected(authenticationFailed("SCRAM: " + describe(final.error())));
    state.expectedSignature = std::move(final->serverSignature);
    return send(PostgresFrontend::message('p', qv::Bytes::fromText(final->message).span()).span());
  }
  if (const auto* final = std::get_if<Auth::saslFinal>(&request)) {
    if (!state.expectedSignature) return std::unexpected(authenticationFailed("unexpected SASL result"));
    if (!PostgresSCRAM::verifyServerFinal(repairedText(final->data.span()), state.expectedSignature->span()))
      return std::unexpected(authenticationFailed("the server's SCRAM signature does not match"));
    state.serverProved = true;
    return {};
  }
  const auto& unsupported = std::get<Auth::unsupported>(request);
  return std::unexpected(
      authenticationFailed(fmt::format("unsupported sign-in method {}", unsupported.code)));
}

std::expected<void, domain::DatabaseError> PostgresSession::simpleQuery(
    std::span<const std::uint8_t> messages, int count, std::vector<PostgresSegment>& segments,
    const std::map<int, PostgresRowIntake>& intakes, Deadline deadline, std::stop_token stop) {
  if (broken_ || transport_->isClosed()) return std::unexpected(Case::failed{"the session is closed"});
  // A stop closes the connection at once; the waiting receive then fails and the cancel request goes out.
  std::stop_callback onStop(stop, [transport = transport_.get()] { transport->close(); });
  if (auto sent = send(messages); !sent) return sent;
  Watch watch{deadline, stop, false};
  std::int64_t keptBytes = 0;
  std::int64_t drainedBytes = 0;
  const PostgresRowIntake standard;
  for (int index = 0; index < count;) {
    const auto frame = nextFrame(watch);
    if (!frame) {
      if (watch.cancelSent && std::holds_alternative<Case::timedOut>(frame.error()))
        return std::unexpected(Case::timedOut{});
      return std::unexpected(frame.error());
    }
    auto& segment = segments[static_cast<std::size_t>(index)];
    const auto found = intakes.find(index);
    const auto& intake = found == intakes.end() ? standard : found->second;
    // Rows are the bulk of a result: they are taken from the receive buffer without a decoded copy.
    if (frame->type == 'D') {
      const auto taken = takeRow(frame->body, segment, intake, keptBytes, drainedBytes);
      if (!taken) return std::unexpected(taken.error());
      if (!*taken) return {};
      continue;
    }
    auto message = decodePostgresMessage(frame->type, frame->body);
    if (!message) return std::unexpected(breakWith(Case::connectionFailed{"the server sent a malformed message"}));
    if (auto* ready = std::get_if<Backend::readyForQuery>(&*message)) {
      transactionStatus_ = ready->status;
      segment.complete = true;
      ++index;
    } else if (auto* description = std::get_if<Backend::rowDescription>(&*message)) {
      segment.columns = std::move(description->columns);
    } else if (auto* complete = std::get_if<Backend::commandComplete>(&*message)) {
      segment.commandTag = std::move(complete->tag);
    } else if (auto* error = std::get_if<Backend::error>(&*message)) {
      segment.error = std::move(error->fields);
    } else if (auto* status = std::get_if<Backend::parameterStatus>(&*message)) {
      parameters_.insert_or_assign(status->name, status->value);
    } else if (std::holds_alternative<Backend::notice>(*message)) {
      continue;
    } else if (const auto* bare = std::get_if<Backend::Bare>(&*message);
               bare != nullptr && *bare != Backend::Bare::negotiateProtocolVersion) {
      if (*bare == Backend::Bare::copyResponse)
        return std::unexpected(breakWith(Case::rejected{domain::DatabaseRejection::writes}));
    } else {
      return std::unexpected(breakWith(Case::connectionFailed{"unexpected message from the server"}));
    }
  }
  return {};
}

std::expected<bool, domain::DatabaseError> PostgresSession::takeRow(std::span<const std::uint8_t> body,
                                                                    PostgresSegment& segment,
                                                                    const PostgresRowIntake& intake,
                                                                    std::int64_t& keptBytes,
                                                                    std::int64_t& drainedBytes) {
  if (!postgresRowCells(body, cells_))
    return std::unexpected(breakWith(Case::connectionFailed{"the server sent a malformed message"}));
  if (segment.skipped < intake.skip) {
    ++segment.skipped;
    return true;
  }
  if (static_cast<std::int64_t>(segment.rows.size()) >= intake.keep || segment.stoppedByBytes) {
    ++segment.droppedRows;
    for (const auto& cell : cells_)
      if (cell) drainedBytes += static_cast<std::int64_t>(cell->size());
    if (drainedBytes > intake.drainBytes) {
      breakWith(Case::failed{});
      return false;
    }
    return true;
  }
  std::vector<domain::DatabaseValue> values;
  values.reserve(cells_.size());
  for (std::size_t column = 0; column < cells_.size(); ++column) {
    const auto type = column < segment.columns.size() ? segment.columns[column].typeOID : 0;
    values.push_back(decodePostgresValue(cells_[column], type, intake));
  }
  const auto size = estimatedRowBytes(values);
  if (!segment.rows.empty() && keptBytes + size > intake.byteBudget) {
    segment.stoppedByBytes = true;
    ++segment.droppedRows;
  } else {
    segment.rows.push_back(std::move(values));
    keptBytes += size;
  }
  return true;
}

bool PostgresSession::isBroken() const {
  return broken_ || transport_->isClosed();
}

void PostgresSession::close() {
  if (!transport_ || transport_->isClosed()) return;
  if (!broken_) (void)transport_->send(PostgresFrontend::terminate().span());
  broken_ = true;
  transport_->close();
}

void PostgresSession::sendCancelRequest(std::int32_t processID, const ServerEndpoint& endpoint,
                                        const qv::Bytes& secretKey) {
  if (processID == 0) return;
  auto transport = ServerTransport::connect(endpoint, TLSPrelude::postgres,
                                            std::chrono::steady_clock::now() + cancelConnectLimit);
  if (!transport) return;
  qv::Bytes request;
  qv::putBigEndian(request, std::uint32_t{16});
  qv::putBigEndian(request, std::uint32_t{80'877'102});
  qv::putBigEndian(request, static_cast<std::uint32_t>(processID));
  request.data.insert(request.data.end(), secretKey.begin(), secretKey.end());
  (void)(*transport)->send(request.span());
  std::this_thread::sleep_for(cancelLinger);
  (*transport)->close();
}

}  // namespace qv::databases
