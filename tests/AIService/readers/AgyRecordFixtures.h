// Antigravity's files as the tests write them: a conversation's steps table with protocol-buffer payloads,
// and the subagent descriptors beside it.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "AIService/readers/ProtobufWriter.h"

namespace qv::ai::testing {

// The tool folder ".gemini/antigravity-cli" under a home folder.
inline std::filesystem::path agyFolder(const std::filesystem::path& home) { return home / ".gemini/antigravity-cli"; }

class AgyDatabase {
 public:
  AgyDatabase(const std::filesystem::path& tool, const std::string& conversation)
      : file_(tool / "conversations" / (conversation + ".db")) {
    std::filesystem::create_directories(file_.parent_path());
    EXPECT_EQ(sqlite3_open(file_.c_str(), &handle_), SQLITE_OK);
    run("CREATE TABLE IF NOT EXISTS steps (idx INTEGER PRIMARY KEY, step_type INTEGER, status INTEGER, step_payload BLOB)");
  }
  ~AgyDatabase() { sqlite3_close(handle_); }
  AgyDatabase(const AgyDatabase&) = delete;
  AgyDatabase& operator=(const AgyDatabase&) = delete;

  const std::filesystem::path& file() const { return file_; }

  void run(const std::string& sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "") << sql;
  }
  // Writes the step, replacing one of the same index.
  void step(std::int64_t idx, int type, int status, const ProtobufWriter& payload) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle_, "INSERT OR REPLACE INTO steps VALUES (?1, ?2, ?3, ?4)", -1, &statement, nullptr);
    sqlite3_bind_int64(statement, 1, idx);
    sqlite3_bind_int(statement, 2, type);
    sqlite3_bind_int(statement, 3, status);
    const auto& bytes = payload.data();
    sqlite3_bind_blob(statement, 4, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
  }

 private:
  std::filesystem::path file_;
  sqlite3* handle_ = nullptr;
};

inline void writeDescriptor(const std::filesystem::path& tool, const std::string& conversation, const std::string& name,
                            const std::string& content) {
  const auto folder = tool / "brain" / conversation / ".system_generated/subagents";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << content;
}

inline std::string descriptor(const std::string& conversation, const std::string& state, const std::string& role) {
  return nlohmann::json{{"conversationId", conversation}, {"state", state}, {"subagentDescriptor", {{"role", role}}}}.dump();
}

// Step payloads: the fields the source reads, by their numbers.
namespace AgyPayload {

inline ProtobufWriter time(std::uint64_t seconds, std::uint64_t nanoseconds) {
  return ProtobufWriter().message(5, ProtobufWriter().message(1, ProtobufWriter().varint(1, seconds).varint(2, nanoseconds)));
}
inline ProtobufWriter media(const std::string& mime, const std::string& data) {
  return ProtobufWriter().text(1, mime).text(2, data);
}
inline ProtobufWriter userInput(const std::string& text, std::vector<ProtobufWriter> items = {}, std::uint64_t seconds = 1'760'000'000) {
  ProtobufWriter input;
  input.text(2, text);
  for (const auto& item : items) input.message(9, item);
  return time(seconds, 0).message(19, input);
}
inline ProtobufWriter call(const std::string& id, const std::string& name, const nlohmann::json& arguments) {
  return ProtobufWriter().text(1, id).text(2, name).text(3, arguments.dump());
}
inline ProtobufWriter planner(const std::string& text, std::vector<ProtobufWriter> calls = {}, std::uint64_t seconds = 1'760'000'001) {
  ProtobufWriter response;
  if (!text.empty()) response.text(1, text);
  for (const auto& made : calls) response.message(7, made);
  return time(seconds, 0).message(20, response);
}
inline ProtobufWriter output(const std::string& text, std::uint64_t seconds = 1'760'000'002) {
  return time(seconds, 0).message(140, ProtobufWriter().message(2, ProtobufWriter().text(1, text)));
}
inline ProtobufWriter message(const std::string& content, const std::string& about, std::uint64_t seconds = 1'760'000'003) {
  ProtobufWriter sent;
  sent.text(4, content);
  if (!about.empty()) sent.message(12, ProtobufWriter().text(4, about));
  return time(seconds, 0).message(114, ProtobufWriter().text(3, "notification").message(4, sent));
}

}  // namespace AgyPayload

}  // namespace qv::ai::testing
