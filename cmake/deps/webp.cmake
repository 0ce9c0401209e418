# libwebp encodes the screenshots. Linux links the system library; the
# Windows build compiles it from Debian's source package, fetched once into
# the build folder with a deb-src list of its own (the system's apt
# configuration is left untouched).
if(NOT WIN32)
  pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
  target_link_libraries(velmora_deps INTERFACE PkgConfig::WEBP)
  return()
endif()

set(deb_src ${CMAKE_BINARY_DIR}/deb-src)
file(GLOB webp_root LIST_DIRECTORIES true ${deb_src}/libwebp-[0-9]*)
list(FILTER webp_root EXCLUDE REGEX "\\.(tar|dsc|debian)")
if(NOT webp_root)
  # The source list repeats the system's own Debian entries as deb-src.
  file(MAKE_DIRECTORY ${deb_src}/sources.list.d ${deb_src}/lists/partial ${deb_src}/cache/archives/partial)
  file(GLOB system_sources /etc/apt/sources.list.d/*.sources)
  set(src_entries "")
  foreach(f IN LISTS system_sources)
    file(READ ${f} text)
    if(text MATCHES "debian-archive-keyring")
      string(REGEX REPLACE "Types: deb\n" "Types: deb-src\n" text "${text}")
      string(APPEND src_entries "${text}\n")
    endif()
  endforeach()
  set(list_entries "")
  if(EXISTS /etc/apt/sources.list)
    file(STRINGS /etc/apt/sources.list lines REGEX "^deb [^ ]+ [^ ]+")
    foreach(l IN LISTS lines)
      string(REGEX REPLACE "^deb " "deb-src " l "${l}")
      string(APPEND list_entries "${l}\n")
    endforeach()
  endif()
  file(WRITE ${deb_src}/sources.list.d/system.list "${list_entries}")
  file(WRITE ${deb_src}/sources.list.d/debian.sources "${src_entries}")
  set(apt_opts
    -o Dir::Etc::SourceList=/dev/null
    -o Dir::Etc::SourceParts=${deb_src}/sources.list.d
    -o Dir::State::Lists=${deb_src}/lists
    -o Dir::Cache=${deb_src}/cache
    -o APT::Sandbox::User=root)
  message(STATUS "Fetching libwebp's Debian source package")
  execute_process(COMMAND apt-get ${apt_opts} -qq update RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "apt-get update for the deb-src list failed (${rc})")
  endif()
  execute_process(COMMAND apt-get ${apt_opts} -qq source libwebp
    WORKING_DIRECTORY ${deb_src} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "apt-get source libwebp failed (${rc})")
  endif()
  file(GLOB webp_root LIST_DIRECTORIES true ${deb_src}/libwebp-[0-9]*)
  list(FILTER webp_root EXCLUDE REGEX "\\.(tar|dsc|debian)")
endif()
list(GET webp_root 0 webp_root)
if(NOT EXISTS ${webp_root}/src/webp/encode.h)
  message(FATAL_ERROR "libwebp sources not found under ${deb_src}")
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
