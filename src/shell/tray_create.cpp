#include <climits>

#include "core/engine.h"
#include "diag/log.h"
#include "shell/tray.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace velmora::shell::tray {

util::Result<Image, std::string> decode_png(std::span<const std::uint8_t> png) {
  if (png.size() > INT_MAX) return util::Err{std::string("image too large")};
  int w = 0, h = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4);
  if (!pixels) {
    const char* why = stbi_failure_reason();
    return util::Err{std::string(why ? why : "not a PNG image")};
  }
  Image image;
  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(h);
  image.rgba.assign(pixels, pixels + std::size_t{image.width} * image.height * 4);
  stbi_image_free(pixels);
  return image;
}

void create(CreateInput input, core::Engine& engine) {
  TrayView view = tooltip_and_menu(engine.snapshot());

  std::optional<Image> base;
  if (auto decoded = decode_png(input.embedded_png)) {
    base = std::move(*decoded);
  } else {
    diag::warn("velmora_desktop_lib::shell::tray", "tray icon not decodable; using the window icon",
               {{"error", decoded.error()}});
    base = std::move(input.window_icon);
  }

  auto fail = [](const std::string& error) {
    diag::warn("velmora_desktop_lib::shell", "tray not created", {{"error", error}});
  };
  auto menu = input.backend->build_menu(view.menu);
  if (!menu) return fail(menu.error());

  TrayIconSpec spec;
  spec.id = std::string(kTrayId);
  spec.tooltip = view.tooltip;
  spec.menu = std::move(*menu);
  spec.menu_on_left_click = false;
  if (base) spec.icon = Image{draw_badge(base->rgba, base->width, base->height, view.badge_kind), base->width,
                              base->height};
  // The tray lives in the application's state: a strong handle in its own
  // handlers would keep the application, and so the tray, alive for ever.
  std::weak_ptr<framework::AppHandle> app = input.shell.app;
  auto quit = input.shell.start_quit;
  spec.on_menu = [app, quit](std::string_view id) {
    if (auto live = app.lock()) on_menu_event(Shell{std::move(live), quit}, id);
  };
  spec.on_icon = [app, quit](const IconEvent& event) {
    if (auto live = app.lock()) on_tray_icon_event(Shell{std::move(live), quit}, event);
  };
  auto tray = input.backend->build_tray(std::move(spec));
  if (!tray) return fail(tray.error());
  // Built but not yet on screen: said as a failure, though the icon appears by
  // itself, in its current state, when the desktop's panel starts.
  if (auto why = (*tray)->not_shown()) fail(*why);

  input.shell.app->state().manage_first(
      std::make_shared<TrayState>(std::move(input.backend), std::move(*tray), std::move(base), std::move(view)));
}

}  // namespace velmora::shell::tray
