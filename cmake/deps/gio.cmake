# The tray's StatusNotifierItem and the desktop notifications speak D-Bus
# through GLib's GDBus (gio) on Linux; Windows uses the shell's own icons.
if(NOT WIN32)
  pkg_check_modules(SHELL_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  target_link_libraries(velmora_deps INTERFACE PkgConfig::SHELL_GIO)
endif()
