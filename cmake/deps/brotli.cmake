# The brotli decoder for the embedded web assets (the encoder runs in the Node
# build step). Linux links the system library; the Windows build compiles the
# decoder from Debian's source package.
if(NOT WIN32)
  pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
  target_link_libraries(velmora_deps INTERFACE PkgConfig::BROTLIDEC)
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../debian-source.cmake)
velmora_debian_source(brotli brotli_root)
if(NOT EXISTS ${brotli_root}/c/include/brotli/decode.h)
  message(FATAL_ERROR "brotli sources not found under ${brotli_root}")
endif()
file(GLOB brotli_sources ${brotli_root}/c/common/*.c ${brotli_root}/c/dec/*.c)
add_library(velmora_brotlidec STATIC ${brotli_sources})
target_include_directories(velmora_brotlidec SYSTEM PUBLIC ${brotli_root}/c/include)
target_compile_options(velmora_brotlidec PRIVATE -O2 -w)
target_link_libraries(velmora_deps INTERFACE velmora_brotlidec)
