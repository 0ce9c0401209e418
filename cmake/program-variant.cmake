# A build of the program for another channel or version, for development and
# tests: the same library, with the entry point and the few sources that read
# the channel or the version compiled again (the library's copies of them are
# then not linked).
function(velmora_program_variant name channel version)
  add_executable(${name} ${ARGN}
    ${CMAKE_SOURCE_DIR}/src/main.cpp ${CMAKE_SOURCE_DIR}/src/program/program.cpp
    ${CMAKE_SOURCE_DIR}/src/app/config.cpp ${CMAKE_SOURCE_DIR}/src/diag/http_client.cpp
    ${CMAKE_SOURCE_DIR}/src/shell/updater.cpp)
  target_link_libraries(${name} PRIVATE velmora_desktop_lib)
  target_compile_options(${name} PRIVATE -UVELMORA_CHANNEL "-DVELMORA_CHANNEL=\"${channel}\""
                                         -UVELMORA_VERSION "-DVELMORA_VERSION=\"${version}\"")
  velmora_own_target(${name})
endfunction()
