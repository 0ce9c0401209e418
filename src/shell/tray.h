#pragma once
// The tray icon "velmora-tray": what it shows for a tracker snapshot, the
// badge painted onto its icon, its creation, refresh and handlers.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/snapshot.h"
#include "framework/app.h"
#include "util/result.h"

namespace velmora::core {
class Engine;
}

namespace velmora::shell::tray {

inline constexpr std::string_view kTrayId = "velmora-tray";
inline constexpr std::size_t kTooltipChars = 127;
// A Windows notification-area tip holds 127 UTF-16 units and its terminator.
inline constexpr std::size_t kWindowsTipUnits = 127;

enum class EntryKind : std::uint8_t { Item, Separator };

struct TrayMenuEntry {
  EntryKind kind = EntryKind::Item;
  bool enabled = true;
  std::string id;
  std::string label;

  // Separators are always equal; items compare by enabled flag, id and label.
  bool operator==(const TrayMenuEntry& other) const;
};

// 0 grey (no disc), 1 green, 2 amber, 3 red.
using BadgeKind = std::uint8_t;

struct TrayView {
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  BadgeKind badge_kind = 0;
};

TrayView tooltip_and_menu(const core::TrackerSnapshot& snapshot);

// A new buffer of the same length with the badge painted (or the icon greyed).
std::vector<std::uint8_t> draw_badge(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                     BadgeKind kind);

// 8-bit RGBA, rows from the top.
struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

util::Result<Image, std::string> decode_png(std::span<const std::uint8_t> png);

// The platform's tray, as the module uses it. Every call but remove runs on the main thread.
class NativeMenu {
 public:
  virtual ~NativeMenu() = default;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual framework::Status set_icon(const std::optional<Image>& image) = 0;
  virtual framework::Status set_tooltip(const std::string& text) = 0;
  virtual framework::Status set_menu(std::unique_ptr<NativeMenu> menu) = 0;
  // Why the desktop shows no icon yet although it was built (no panel running
  // at start), or none. Such an icon shows itself once a panel appears.
  virtual std::optional<std::string> not_shown() const { return std::nullopt; }
  // The process is ending: the icon leaves the desktop now and comes back no
  // more. Any thread. Where the system drops a dead process's icon by itself
  // there is nothing to do.
  virtual void remove() {}
};

enum class MouseButton : std::uint8_t { Left, Right, Middle };

struct IconEvent {
  enum class Kind : std::uint8_t { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
};

struct TrayIconSpec {
  std::string id;
  std::string tooltip;
  std::unique_ptr<NativeMenu> menu;
  bool menu_on_left_click = false;
  std::optional<Image> icon;
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(const IconEvent&)> on_icon;
};

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  virtual util::Result<std::unique_ptr<NativeMenu>, std::string> build_menu(
      const std::vector<TrayMenuEntry>& entries) = 0;
  virtual util::Result<std::unique_ptr<TrayIcon>, std::string> build_tray(TrayIconSpec spec) = 0;
};

// The live tray and what it shows now.
class TrayState {
 public:
  TrayState(std::shared_ptr<TrayBackend> backend, std::unique_ptr<TrayIcon> tray, std::optional<Image> base,
            std::optional<TrayView> applied);

  // Changes only what differs from the last applied view; main thread only.
  void refresh(const core::TrackerSnapshot& snapshot);
  // TrayIcon::remove; any thread.
  void remove();

 private:
  const std::shared_ptr<TrayBackend> backend_;
  const std::unique_ptr<TrayIcon> tray_;
  const std::optional<Image> base_;
  std::mutex mutex_;
  std::optional<TrayView> last_;
};

// Redraws the tray kept in the application's managed state from a snapshot;
// main thread only. Does nothing while no tray exists.
void refresh(framework::AppHandle& app, const core::TrackerSnapshot& snapshot);

// Takes the tray off the desktop before the process ends; any thread. Does
// nothing while no tray exists.
void remove(framework::AppHandle& app);

// What the handlers act on.
struct Shell {
  std::shared_ptr<framework::AppHandle> app;
  // Starts the quit task on the blocking pool without waiting for it.
  std::function<void()> start_quit;
};

void on_menu_event(const Shell& shell, std::string_view item_id);
void on_tray_icon_event(const Shell& shell, const IconEvent& event);

struct CreateInput {
  std::shared_ptr<TrayBackend> backend;
  Shell shell;
  std::span<const std::uint8_t> embedded_png;
  std::optional<Image> window_icon;  // the application's default window icon
};

// Set-up's step: builds the tray from the engine's snapshot and keeps its
// TrayState in the managed state of `input.shell.app`, where the first one
// stays. Never fails set-up; without a tray the program runs on.
void create(CreateInput input, core::Engine& engine);

}  // namespace velmora::shell::tray
