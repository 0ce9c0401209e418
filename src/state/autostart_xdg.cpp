// Start on login as an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/{name}.desktop (~/.config when unset).
#include <cstdlib>
#include <system_error>

#include "state/autostart.h"
#include "util/fs.h"

namespace velmora::state::preferences {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> autostart_folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config && fs::path(config).is_absolute()) return fs::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".config" / "autostart";
  return std::nullopt;
}

// Whether an entry's text still starts the program at login.
bool entry_enabled(std::string_view text) {
  std::size_t start = 0;
  bool in_entry = false;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '[') in_entry = line == "[Desktop Entry]";
    if (in_entry && (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")) return false;
    start = end + 1;
  }
  return true;
}

class XdgAutostart : public AutostartManager {
 public:
  XdgAutostart(std::string name, fs::path executable) : name_(std::move(name)), executable_(std::move(executable)) {}

  util::Result<void, std::string> enable() override {
    auto path = entry_path();
    if (!path) return util::Err{std::string("no config folder (XDG_CONFIG_HOME and HOME unset)")};
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return util::Err{"could not create " + path->parent_path().string() + ": " + ec.message()};
    const std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name_ +
                             "\nExec=" + desktop_exec_value(executable_.string()) +
                             "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    if (auto written = util::write_file_atomic(*path, text); !written) {
      return util::Err{"could not write " + path->string() + ": " + written.error().message};
    }
    return {};
  }

  util::Result<void, std::string> disable() override {
    auto path = entry_path();
    if (!path) return {};
    std::error_code ec;
    fs::remove(*path, ec);
    if (ec) return util::Err{"could not remove " + path->string() + ": " + ec.message()};
    return {};
  }

  util::Result<bool, std::string> is_enabled() override {
    auto path = entry_path();
    if (!path) return util::Err{std::string("no config folder (XDG_CONFIG_HOME and HOME unset)")};
    auto text = util::read_file(*path);
    if (!text) {
      if (text.error().kind == util::IoKind::NotFound) return false;
      return util::Err{text.error().message};
    }
    return entry_enabled(*text);
  }

 private:
  std::optional<fs::path> entry_path() const {
    auto folder = autostart_folder();
    if (!folder) return std::nullopt;
    return *folder / (name_ + ".desktop");
  }

  std::string name_;
  fs::path executable_;
};

}  // namespace

std::shared_ptr<AutostartManager> platform_autostart(std::string app_name, std::filesystem::path executable) {
  return std::make_shared<XdgAutostart>(std::move(app_name), std::move(executable));
}

}  // namespace velmora::state::preferences
