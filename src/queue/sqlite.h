#pragma once
// A thin owner of one SQLite connection and its statements. Reads are strict:
// a column of another storage class than the one asked for is an error, never
// a silent conversion.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "queue/store_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::queue::sqlite {

using store::StoreError;
using store::StoreResult;

// Well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view text);
// The text with each byte that starts no well-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

class Statement;

class Connection {
 public:
  // Read-write, created when missing, URI names allowed, no SQLite-side mutex
  // (the owner serialises every use), extended result codes on.
  static StoreResult<Connection> open(const std::string& utf8_path, int busy_timeout_ms);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a batch of statements without parameters.
  StoreResult<void> exec(const std::string& sql);
  StoreResult<Statement> prepare(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;

  // Damaged for SQLITE_CORRUPT and SQLITE_NOTADB, database otherwise.
  StoreError error_from(int rc) const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  void close();
  sqlite3* db_ = nullptr;
};

// One prepared statement, finalised when dropped. Bind and read failures are
// kept and reported by the next step() or by take_error().
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::optional<std::string>& value);
  Statement& bind(int index, std::optional<std::int64_t> value);
  Statement& bind_null(int index);

  // True when a row is ready to be read, false when the statement is done.
  StoreResult<bool> step();
  // Steps to the end, ignoring any rows.
  StoreResult<void> run();

  std::int64_t int64(int col);
  std::optional<std::int64_t> opt_int64(int col);
  std::string text(int col);
  std::optional<std::string> opt_text(int col);
  // A value that the column holds but the program cannot use.
  void conversion_failure(int col, std::string_view why);

  // The first bind or read failure since the last call, if any.
  std::optional<StoreError> take_error();

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  void note_bind(int rc);
  bool expect(int col, int type, bool null_ok);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::optional<StoreError> error_;
};

}  // namespace velmora::queue::sqlite
