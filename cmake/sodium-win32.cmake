# The Windows build compiles libsodium from Debian's source package, as the
# library's own MSVC project does: every source, the prebuilt version header,
# no CPU-specific code (those files compile to nothing without their HAVE_*).
include(${CMAKE_CURRENT_LIST_DIR}/debian-source.cmake)
velmora_debian_source(libsodium sodium_root)
set(sodium_src ${sodium_root}/src/libsodium)
if(NOT EXISTS ${sodium_src}/include/sodium.h)
  message(FATAL_ERROR "libsodium sources not found under ${sodium_root}")
endif()
# The unpacked sources live in the build folder: the header goes beside its neighbours.
configure_file(${sodium_root}/builds/msvc/version.h ${sodium_src}/include/sodium/version.h COPYONLY)

file(GLOB_RECURSE sodium_sources ${sodium_src}/*.c)
add_library(velmora_sodium STATIC ${sodium_sources})
target_include_directories(velmora_sodium
  PUBLIC ${sodium_src}/include
  PRIVATE ${sodium_src}/include/sodium)
target_compile_definitions(velmora_sodium PUBLIC SODIUM_STATIC PRIVATE CONFIGURED=1 NATIVE_LITTLE_ENDIAN=1)
target_compile_options(velmora_sodium PRIVATE -O2 -w)
target_link_libraries(velmora_sodium PUBLIC advapi32)
target_link_libraries(velmora_deps INTERFACE velmora_sodium)
target_compile_definitions(velmora_deps INTERFACE VELMORA_HAVE_SODIUM=1)
