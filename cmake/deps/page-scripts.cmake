# The Windows web view's page scripts: the page script shared with Linux and
# the Windows relay, embedded as C++ strings like the GTK ones
# (cmake/deps/webkitgtk.cmake); editing one configures again.
if(WIN32)
  foreach(VELMORA_JS_NAME page_script bridge_relay_win32)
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
