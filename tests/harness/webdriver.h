#pragma once
// A W3C WebDriver client for end-to-end tests. It starts WebKitWebDriver on
// 127.0.0.1, which launches the program under test with its arguments (the
// program must accept "--automation"), and drives the program's real window.
// Every command has a time-out: a program that never enables automation
// makes the driver hang, and the driver's log then says why.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velmora::fakes {

struct WebDriverLaunch {
  std::string binary;  // absolute path of the program under test
  std::vector<std::string> args = {"--automation"};
  // Added to the driver's environment, which the program inherits.
  std::vector<std::pair<std::string, std::string>> env;
  std::string driver = "WebKitWebDriver";
  std::chrono::milliseconds timeout{60'000};        // for each command, the session's start included
  std::chrono::milliseconds implicit_wait{10'000};  // how long find() waits for a match to appear
};

class WebDriver {
 public:
  template <class T>
  using Result = util::Result<T, std::string>;

  // Starts the driver and opens a session: the program runs and its window
  // has loaded its first page. The error carries the driver's own output.
  static Result<std::unique_ptr<WebDriver>> open(const WebDriverLaunch& launch);
  // Closes the session if still open and stops the driver.
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  Result<std::string> title();
  Result<std::string> url();
  // A function body run in the page's own world ("return document.title;"),
  // `args` as its `arguments`; its return value.
  Result<util::json> execute(std::string_view script, util::json args = util::json::array());
  // The same, finished by calling its last argument with the result.
  Result<util::json> execute_async(std::string_view script, util::json args = util::json::array());

  // The id of the first element matching a CSS selector, waiting for one to appear.
  Result<std::string> find(std::string_view css);
  // Every element matching; with none it waits as long as find() before answering none.
  Result<std::vector<std::string>> find_all(std::string_view css);
  Result<std::string> text(const std::string& element);
  Result<void> click(const std::string& element);
  Result<void> type(const std::string& element, std::string_view text);

  // Any other command: `path` follows "/session/{id}"; the answer's "value".
  Result<util::json> command(std::string_view method, std::string_view path, const util::json& body = nullptr);

  // Ends the session: the driver closes the window and the program exits.
  Result<void> close();

  // Everything the driver (and the program it launched) printed so far.
  std::string driver_log() const;

 private:
  struct Process;
  WebDriver(std::unique_ptr<Process> process, WebDriverLaunch launch);
  Result<util::json> send(std::string_view method, const std::string& path, const util::json& body);

  std::unique_ptr<Process> process_;
  WebDriverLaunch launch_;
  std::string session_;
};

}  // namespace velmora::fakes
