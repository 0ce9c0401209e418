# One interface target carries every library the program links.
add_library(velmora_deps INTERFACE)
target_compile_definitions(velmora_deps INTERFACE FMT_HEADER_ONLY)

if(WIN32)
  # Header-only libraries come from Debian's packages; only their own folders
  # are exposed so that no glibc header leaks into the cross build.
  set(xinc ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${xinc})
  foreach(h nlohmann fmt stb)
    if(NOT EXISTS ${xinc}/${h})
      file(CREATE_LINK /usr/include/${h} ${xinc}/${h} SYMBOLIC)
    endif()
  endforeach()
  if(NOT EXISTS ${xinc}/httplib.h)
    file(CREATE_LINK /usr/include/httplib.h ${xinc}/httplib.h SYMBOLIC)
  endif()
  target_include_directories(velmora_deps SYSTEM INTERFACE ${xinc})
  target_link_libraries(velmora_deps INTERFACE ws2_32 bcrypt)
else()
  find_package(PkgConfig REQUIRED)
  find_package(Threads REQUIRED)
  find_package(nlohmann_json 3.11 REQUIRED)
  target_link_libraries(velmora_deps INTERFACE nlohmann_json::nlohmann_json Threads::Threads)
endif()

# Each subsystem that needs a library adds its own file under cmake/deps/.
file(GLOB velmora_dep_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/deps/*.cmake)
foreach(f IN LISTS velmora_dep_files)
  include(${f})
endforeach()
