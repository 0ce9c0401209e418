# The scripts the web view injects into the page are real .js files;
# configuring embeds them as C++ strings, and editing one configures again.
# Each platform has its own relay between the page and the core.
if(WIN32)
  set(velmora_page_scripts page_script bridge_relay_win32)
else()
  set(velmora_page_scripts page_script bridge_relay)
endif()
foreach(VELMORA_JS_NAME IN LISTS velmora_page_scripts)
  set(js ${CMAKE_SOURCE_DIR}/src/framework/${VELMORA_JS_NAME}.js)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${js})
  file(READ ${js} VELMORA_JS)
  string(FIND "${VELMORA_JS}" ")velmora_js" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${js} contains the raw-string delimiter )velmora_js")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/embedded_js.h.in
    ${CMAKE_BINARY_DIR}/generated/framework/${VELMORA_JS_NAME}.js.h @ONLY)
endforeach()
