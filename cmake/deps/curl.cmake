# HTTP + TLS: libcurl (OpenSSL) on Linux, WinHTTP on Windows.
if(WIN32)
  target_link_libraries(velmora_deps INTERFACE winhttp)
else()
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
  target_link_libraries(velmora_deps INTERFACE PkgConfig::CURL)
endif()
