# The window and its web view: GTK 3 and WebKitGTK 4.1 on Linux. The page
# scripts are real .js files, embedded as C++ strings when configuring.
if(NOT WIN32)
  pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  target_link_libraries(velmora_deps INTERFACE PkgConfig::WEBKITGTK)
  foreach(VELMORA_JS_NAME page_script bridge_relay)
    velmora_embed_text(${CMAKE_SOURCE_DIR}/src/framework/${VELMORA_JS_NAME}.js
      ${CMAKE_BINARY_DIR}/generated/framework/${VELMORA_JS_NAME}.js.h velmora::framework::scripts ${VELMORA_JS_NAME})
  endforeach()
endif()
