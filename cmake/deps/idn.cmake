# International host names in URLs: libidn2 on Linux, IdnToAscii (normaliz)
# on Windows.
if(WIN32)
  target_link_libraries(velmora_deps INTERFACE normaliz)
else()
  pkg_check_modules(LIBIDN2 REQUIRED IMPORTED_TARGET libidn2)
  target_link_libraries(velmora_deps INTERFACE PkgConfig::LIBIDN2)
endif()
