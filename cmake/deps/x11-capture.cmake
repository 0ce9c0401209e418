# Screen capture on Linux reads the X server: monitors through XRandR, pixels through XGetImage.
if(NOT WIN32)
  pkg_check_modules(X11CAPTURE REQUIRED IMPORTED_TARGET x11 xrandr xext)
  target_link_libraries(velmora_deps INTERFACE PkgConfig::X11CAPTURE)
endif()
