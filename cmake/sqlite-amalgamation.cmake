# Makes SQLite's amalgamation (sqlite3.c, sqlite3.h) from Debian's source package
# "sqlite3", once per build folder (see debian-source.cmake).
# Needs on the host: apt-get, dpkg-source (dpkg-dev), gcc, make and tclsh (tcl).

include(${CMAKE_CURRENT_LIST_DIR}/debian-source.cmake)

function(velmora_sqlite_amalgamation out_dir)
  set(root ${CMAKE_BINARY_DIR}/debian-sources)
  set(dir ${root}/sqlite-amalgamation)
  set(${out_dir} ${dir} PARENT_SCOPE)
  if(EXISTS ${dir}/sqlite3.c AND EXISTS ${dir}/sqlite3.h)
    return()
  endif()

  velmora_debian_source(sqlite3 unpacked)

  message(STATUS "SQLite: making the amalgamation from ${unpacked}")
  set(bld ${root}/sqlite-build)
  file(REMOVE_RECURSE ${bld})
  file(MAKE_DIRECTORY ${bld})
  # The generators run on this machine, so the host compiler builds them.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env CC=gcc CFLAGS=-O1 ${unpacked}/configure --disable-tcl
    WORKING_DIRECTORY ${bld} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND make -j3 sqlite3.c sqlite3.h
    WORKING_DIRECTORY ${bld} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(MAKE_DIRECTORY ${dir})
  file(COPY ${bld}/sqlite3.c ${bld}/sqlite3.h DESTINATION ${dir})
endfunction()
