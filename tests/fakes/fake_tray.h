/*
 * A fake tray backend and icon that write into one shared FakeTrayLog. build_menu wraps entries in
 * a FakeMenu, and build_tray unpacks the spec into the log and returns a FakeTrayIcon holding the
 * same log, whose setters update it. Every operation goes through FakeTrayLog::step, which appends
 * its name and can fail with scripted text, so tests see the order of calls and can fail any one
 * of them. The log outlives the icon, so destroyed still counts after the icon is gone.
 */
#pragma once
// A tray backend that records what the tray module asks of it.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/tray.h"

namespace velmora::fakes {

struct FakeTrayLog {
  std::vector<std::string> calls;  // "icon", "tooltip", "menu", "remove", "build_menu", "build_tray"
  std::optional<shell::tray::Image> icon;
  std::string tooltip;
  std::vector<shell::tray::TrayMenuEntry> menu;
  std::optional<shell::tray::TrayIconSpec> spec;  // what build_tray received (menu moved out)
  int destroyed = 0;  // tray icons ended
  // A call whose name is here fails with the text.
  std::map<std::string, std::string> failures;

  // Records the call even when it fails; a name found in failures returns that text as the error.
  framework::Status step(const std::string& name) {
    calls.push_back(name);
    if (auto f = failures.find(name); f != failures.end()) return util::Err{f->second};
    return {};
  }
};

struct FakeMenu : shell::tray::NativeMenu {
  std::vector<shell::tray::TrayMenuEntry> entries;
};

class FakeTrayIcon : public shell::tray::TrayIcon {
 public:
  explicit FakeTrayIcon(std::shared_ptr<FakeTrayLog> log) : log_(std::move(log)) {}
  ~FakeTrayIcon() override { ++log_->destroyed; }
  framework::Status set_icon(const std::optional<shell::tray::Image>& image) override {
    auto s = log_->step("icon");
    // The log keeps the new value only on success, so a failed set_icon leaves the previous icon
    // in place.
    if (s) log_->icon = image;
    return s;
  }
  framework::Status set_tooltip(const std::string& text) override {
    auto s = log_->step("tooltip");
    if (s) log_->tooltip = text;
    return s;
  }
  framework::Status set_menu(std::unique_ptr<shell::tray::NativeMenu> menu) override {
    auto s = log_->step("menu");
    // Assumes the menu came from FakeTrayBackend::build_menu; the entries are copied out before
    // the menu is destroyed.
    if (s) log_->menu = static_cast<FakeMenu&>(*menu).entries;
    return s;
  }
  void remove() override { (void)log_->step("remove"); }

 private:
  std::shared_ptr<FakeTrayLog> log_;
};

class FakeTrayBackend : public shell::tray::TrayBackend {
 public:
  std::shared_ptr<FakeTrayLog> log = std::make_shared<FakeTrayLog>();

  util::Result<std::unique_ptr<shell::tray::NativeMenu>, std::string> build_menu(
      const std::vector<shell::tray::TrayMenuEntry>& entries) override {
    if (auto s = log->step("build_menu"); !s) return util::Err{s.error()};
    auto menu = std::make_unique<FakeMenu>();
    menu->entries = entries;
    return std::unique_ptr<shell::tray::NativeMenu>(std::move(menu));
  }
  util::Result<std::unique_ptr<shell::tray::TrayIcon>, std::string> build_tray(
      shell::tray::TrayIconSpec spec) override {
    if (auto s = log->step("build_tray"); !s) return util::Err{s.error()};
    log->icon = spec.icon;
    log->tooltip = spec.tooltip;
    // Copies the menu entries out, then drops the menu so that the spec stored below holds no
    // native menu.
    log->menu = static_cast<FakeMenu&>(*spec.menu).entries;
    spec.menu.reset();
    log->spec = std::move(spec);
    return std::unique_ptr<shell::tray::TrayIcon>(std::make_unique<FakeTrayIcon>(log));
  }
};

// A 2 by 1 RGBA PNG: (10, 20, 30, 255) and (200, 100, 50, 128).
inline const std::vector<std::uint8_t> kTinyPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xf4, 0x22, 0x7f, 0x8a, 0x00, 0x00, 0x00, 0x11, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xe0, 0x12, 0x91, 0xfb, 0x7f, 0x22, 0xc5, 0xa8, 0x01, 0x00, 0x0b, 0xc4, 0x03,
    0x1a, 0x8a, 0x35, 0x4d, 0xec, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

}  // namespace velmora::fakes
