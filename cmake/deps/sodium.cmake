# libsodium checks the update signatures (Ed25519, BLAKE2b).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/../sodium-win32.cmake)
else()
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  target_link_libraries(velmora_deps INTERFACE PkgConfig::SODIUM)
  target_compile_definitions(velmora_deps INTERFACE VELMORA_HAVE_SODIUM=1)
endif()
