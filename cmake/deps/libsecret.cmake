# The kept session's credential store: the Secret Service through libsecret on
# Linux, Credential Manager (advapi32) on Windows; shell32 opens links there.
if(WIN32)
  target_link_libraries(velmora_deps INTERFACE advapi32 shell32)
else()
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  target_link_libraries(velmora_deps INTERFACE PkgConfig::LIBSECRET)
endif()
