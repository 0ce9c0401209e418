# Makes SQLite's amalgamation (sqlite3.c, sqlite3.h) from Debian's source package
# "sqlite3", once per build folder. apt-get reads a deb-src list and keeps its
# indexes in the build folder: nothing under /etc/apt is touched.
# Needs on the host: apt-get, dpkg-source (dpkg-dev), gcc, make and tclsh (tcl).

function(velmora_sqlite_amalgamation out_dir)
  set(root ${CMAKE_BINARY_DIR}/debian-sources)
  set(dir ${root}/sqlite-amalgamation)
  set(${out_dir} ${dir} PARENT_SCOPE)
  if(EXISTS ${dir}/sqlite3.c AND EXISTS ${dir}/sqlite3.h)
    return()
  endif()

  set(apt ${root}/apt)
  file(MAKE_DIRECTORY ${apt}/lists/partial ${apt}/cache/archives/partial ${root}/src)
  set(keyring /usr/share/keyrings/debian-archive-keyring.gpg)
  file(WRITE ${apt}/sources.list
    "deb-src [signed-by=${keyring}] http://deb.debian.org/debian bookworm main\n"
    "deb-src [signed-by=${keyring}] http://deb.debian.org/debian bookworm-updates main\n"
    "deb-src [signed-by=${keyring}] http://deb.debian.org/debian-security bookworm-security main\n")
  set(apt_options
    -o Dir::Etc::SourceList=${apt}/sources.list
    -o Dir::Etc::SourceParts=${apt}/none
    -o Dir::State::Lists=${apt}/lists
    -o Dir::Cache=${apt}/cache
    -o Debug::NoLocking=1
    -o APT::Sandbox::User=root)

  message(STATUS "SQLite: fetching Debian's source package sqlite3")
  execute_process(COMMAND apt-get ${apt_options} -qq update COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${root}/src)
  file(MAKE_DIRECTORY ${root}/src)
  execute_process(COMMAND apt-get ${apt_options} -qq source sqlite3
    WORKING_DIRECTORY ${root}/src OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB unpacked LIST_DIRECTORIES true ${root}/src/sqlite3-*)
  list(FILTER unpacked INCLUDE REGEX "/sqlite3-[0-9.]+$")
  list(LENGTH unpacked n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "SQLite: expected one unpacked source folder, found: ${unpacked}")
  endif()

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
