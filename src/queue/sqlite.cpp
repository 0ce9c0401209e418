#include "queue/sqlite.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <climits>
#include <utility>

namespace velmora::queue::sqlite {
namespace {

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "an integer";
    case SQLITE_FLOAT: return "a real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "a blob";
    default: return "NULL";
  }
}

StoreError from_code(sqlite3* db, int rc) {
  std::string text = db != nullptr && sqlite3_errcode(db) != SQLITE_OK ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int primary = rc & 0xff;
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) return StoreError::damaged(std::move(text));
  return StoreError::database(std::move(text));
}

}  // namespace

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when there is none.
std::size_t sequence_at(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t len;
  std::uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto len = sequence_at(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    auto len = sequence_at(s, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

// ---- Connection ----

void Connection::close() {
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

StoreResult<Connection> Connection::open(const std::string& utf8_path, int busy_timeout_ms) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(utf8_path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    StoreError err = db != nullptr ? from_code(db, sqlite3_extended_errcode(db)) : from_code(nullptr, rc);
    sqlite3_close_v2(db);
    return util::Err{std::move(err)};
  }
  Connection conn(db);
  sqlite3_extended_result_codes(db, 1);
  rc = sqlite3_busy_timeout(db, busy_timeout_ms);
  if (rc != SQLITE_OK) return util::Err{conn.error_from(rc)};
  return conn;
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { close(); }

StoreError Connection::error_from(int rc) const { return from_code(db_, rc); }

StoreResult<void> Connection::exec(const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  StoreError err = from_code(db_, rc);
  if (message != nullptr) {
    err.detail = message;
    sqlite3_free(message);
  }
  return util::Err{std::move(err)};
}

StoreResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sql.size() > INT_MAX) return util::Err{StoreError::database("statement too long")};
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return util::Err{from_code(db_, rc)};
  }
  return Statement(db_, stmt);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), error_(std::move(other.error_)) {}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && !error_) error_ = from_code(db_, rc);
}

Statement& Statement::bind(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  note_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

Statement& Statement::bind(int index, std::optional<std::int64_t> value) {
  return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

StoreResult<bool> Statement::step() {
  if (auto e = take_error()) return util::Err{std::move(*e)};
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return util::Err{from_code(db_, rc)};
}

StoreResult<void> Statement::run() {
  while (true) {
    auto r = step();
    if (!r) return util::Err{std::move(r).error()};
    if (!*r) return {};
  }
}

bool Statement::expect(int col, int type, bool null_ok) {
  int actual = sqlite3_column_type(stmt_, col);
  if (actual == type || (null_ok && actual == SQLITE_NULL)) return true;
  if (!error_) {
    const char* name = sqlite3_column_name(stmt_, col);
    error_ = StoreError::database(fmt::format("column {} ({}): expected {}, found {}", col, name ? name : "?",
                                              type_name(type), type_name(actual)));
  }
  return false;
}

std::int64_t Statement::int64(int col) {
  if (!expect(col, SQLITE_INTEGER, false)) return 0;
  return sqlite3_column_int64(stmt_, col);
}

std::optional<std::int64_t> Statement::opt_int64(int col) {
  if (!expect(col, SQLITE_INTEGER, true)) return std::nullopt;
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(stmt_, col);
}

std::string Statement::text(int col) {
  if (!expect(col, SQLITE_TEXT, false)) return {};
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  std::string out(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
  if (!valid_utf8(out)) {
    conversion_failure(col, "text is not valid UTF-8");
    return {};
  }
  return out;
}

std::optional<std::string> Statement::opt_text(int col) {
  if (!expect(col, SQLITE_TEXT, true)) return std::nullopt;
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  return text(col);
}

void Statement::conversion_failure(int col, std::string_view why) {
  if (error_) return;
  const char* name = sqlite3_column_name(stmt_, col);
  error_ = StoreError::database(fmt::format("column {} ({}): {}", col, name ? name : "?", why));
}

std::optional<StoreError> Statement::take_error() { return std::exchange(error_, std::nullopt); }

}  // namespace velmora::queue::sqlite
