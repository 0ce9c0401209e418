# Writes `header` with the bytes of `file` as the array `name` in `namespace`.
# Editing the file configures again.
function(velmora_embed_file file header namespace name)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Sixteen bytes a line (CMake's expressions have no counted repeats).
  string(REPEAT "0x..," 16 line)
  string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
  file(RELATIVE_PATH VELMORA_EMBED_SOURCE ${CMAKE_SOURCE_DIR} ${file})
  set(VELMORA_EMBED_NAMESPACE ${namespace})
  set(VELMORA_EMBED_NAME ${name})
  set(VELMORA_EMBED_BYTES ${bytes})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/embedded_file.h.in ${header} @ONLY)
endfunction()

# Writes `header` with the text of `file` as the string_view `name` in
# `namespace`, a view of a string literal (so its data ends with a NUL).
# Editing the file configures again.
function(velmora_embed_text file header namespace name)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} VELMORA_EMBED_TEXT)
  string(FIND "${VELMORA_EMBED_TEXT}" ")velmora_text" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} contains the raw-string delimiter )velmora_text")
  endif()
  file(RELATIVE_PATH VELMORA_EMBED_SOURCE ${CMAKE_SOURCE_DIR} ${file})
  set(VELMORA_EMBED_NAMESPACE ${namespace})
  set(VELMORA_EMBED_NAME ${name})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/embedded_text.h.in ${header} @ONLY)
endfunction()
