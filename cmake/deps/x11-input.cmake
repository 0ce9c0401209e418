# XInput2 raw events for the input counter on X11.
if(NOT WIN32)
  pkg_check_modules(X11_INPUT REQUIRED IMPORTED_TARGET x11 xi)
  target_link_libraries(velmora_deps INTERFACE PkgConfig::X11_INPUT)
endif()
