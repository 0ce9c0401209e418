# The foreground window and idle time: Xlib and XScreenSaver on Linux, user32 on Windows.
if(WIN32)
  target_link_libraries(velmora_deps INTERFACE user32)
else()
  pkg_check_modules(X11_WINDOW REQUIRED IMPORTED_TARGET x11 xscrnsaver)
  target_link_libraries(velmora_deps INTERFACE PkgConfig::X11_WINDOW)
endif()
