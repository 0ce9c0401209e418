# libwebp encodes the screenshots. Linux links the system library; the
# Windows build compiles it from Debian's source package (debian-source.cmake).
if(NOT WIN32)
  pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
  target_link_libraries(velmora_deps INTERFACE PkgConfig::WEBP)
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../debian-source.cmake)
velmora_debian_source(libwebp webp_root)
if(NOT EXISTS ${webp_root}/src/webp/encode.h)
  message(FATAL_ERROR "libwebp sources not found under ${webp_root}")
endif()

file(GLOB webp_sources
  ${webp_root}/src/dec/*.c ${webp_root}/src/enc/*.c ${webp_root}/src/dsp/*.c
  ${webp_root}/src/utils/*.c ${webp_root}/sharpyuv/*.c)
add_library(velmora_webp STATIC ${webp_sources})
target_include_directories(velmora_webp PRIVATE ${webp_root} PUBLIC ${webp_root}/src)
# SSE2 is always there on x86-64; SSE4.1 code is picked at run time.
file(GLOB webp_sse41 ${webp_root}/src/dsp/*_sse41.c ${webp_root}/sharpyuv/*_sse41.c)
set_source_files_properties(${webp_sse41} PROPERTIES COMPILE_OPTIONS -msse4.1)
target_compile_definitions(velmora_webp PRIVATE WEBP_HAVE_SSE41)
target_compile_options(velmora_webp PRIVATE -O2 -w)
target_link_libraries(velmora_deps INTERFACE velmora_webp)
