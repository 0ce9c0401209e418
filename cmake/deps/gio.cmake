# The tray's StatusNotifierItem and the desktop notifications speak D-Bus
# through GLib's GDBus (gio) on Linux; Windows uses the shell's own icons.
# The tray's interfaces are a real XML file, embedded when configuring.
if(NOT WIN32)
  pkg_check_modules(SHELL_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  target_link_libraries(velmora_deps INTERFACE PkgConfig::SHELL_GIO)
  velmora_embed_text(${CMAKE_SOURCE_DIR}/src/shell/tray_sni.xml
    ${CMAKE_BINARY_DIR}/generated/shell/tray_sni.xml.h velmora::shell::tray kInterfaceXml)
endif()
