# The window and its web view: GTK 3 and WebKitGTK 4.1 on Linux.
if(NOT WIN32)
  pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  target_link_libraries(velmora_deps INTERFACE PkgConfig::WEBKITGTK)
endif()
