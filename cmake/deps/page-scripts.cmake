# The Windows web view's page scripts: the page script shared with Linux and
# the Windows relay, embedded like the GTK ones (cmake/deps/webkitgtk.cmake).
if(WIN32)
  foreach(VELMORA_JS_NAME page_script bridge_relay_win32)
    velmora_embed_text(${CMAKE_SOURCE_DIR}/src/framework/${VELMORA_JS_NAME}.js
      ${CMAKE_BINARY_DIR}/generated/framework/${VELMORA_JS_NAME}.js.h velmora::framework::scripts ${VELMORA_JS_NAME})
  endforeach()
endif()
