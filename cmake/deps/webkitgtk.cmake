# The window and its web view: GTK 3 and WebKitGTK 4.1 on Linux. The page
# scripts are real .js files; configuring embeds them as C++ strings, and
# editing one configures again.
if(NOT WIN32)
  pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  target_link_libraries(velmora_deps INTERFACE PkgConfig::WEBKITGTK)
  foreach(VELMORA_JS_NAME page_script bridge_relay)
    set(js ${CMAKE_SOURCE_DIR}/src/framework/${VELMORA_JS_NAME}.js)
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${js})
    file(READ ${js} VELMORA_JS)
    string(FIND "${VELMORA_JS}" ")velmora_js" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "${js} contains the raw-string delimiter )velmora_js")
    endif()
    configure_file(${CMAKE_SOURCE_DIR}/cmake/embedded_text.h.in
      ${CMAKE_BINARY_DIR}/generated/framework/${VELMORA_JS_NAME}.js.h @ONLY)
  endforeach()
endif()
