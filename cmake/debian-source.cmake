# Debian source packages for the Windows build (its C libraries and the
# single cpp-httplib header). The source list is made from the machine's own
# apt configuration, kept outside /etc/apt, so nothing here names a mirror.
#
# The versions are pinned: the same Debian 12 releases that the Linux build
# links, so both builds use the same code. To move one, read the version
# that `apt-cache policy` gives for the library's -dev package (or
# `apt-cache showsrc <package>`), change it below and configure again (a new
# version is fetched into a folder of its own). Debian's mirrors keep only
# the current release of a package: after a stable update the old pin can
# no longer be fetched, and the configure step says so.
set(VELMORA_DEBIAN_SOURCE_VERSIONS
  libwebp=1.2.4-0.2+deb12u1
  sqlite3=3.40.1-2+deb12u2
  cpp-httplib=0.11.4+ds-1+deb12u1
  libsodium=1.0.18-1+deb12u1
  # The Linux library is 1.0.9-2+deb12u1, whose sources only the security
  # archive has, and it serves none here. Only its decoder is built, and it
  # decodes nothing but the program's own compiled-in assets.
  brotli=1.0.9-2)

function(velmora_debian_source package out_dir)
  set(version "")
  foreach(pin IN LISTS VELMORA_DEBIAN_SOURCE_VERSIONS)
    if(pin MATCHES "^${package}=(.+)$")
      set(version ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT version)
    message(FATAL_ERROR "Debian sources: no pinned version for ${package} in VELMORA_DEBIAN_SOURCE_VERSIONS")
  endif()
  set(root ${CMAKE_BINARY_DIR}/debian-sources)
  set(src ${root}/${package}/${version})
  file(GLOB unpacked LIST_DIRECTORIES true ${src}/${package}-*)
  list(FILTER unpacked EXCLUDE REGEX "\\.(dsc|tar\\..*|diff\\..*)$")
  if(unpacked)
    list(GET unpacked 0 first)
    set(${out_dir} ${first} PARENT_SCOPE)
    return()
  endif()

  set(apt ${root}/apt)
  if(NOT EXISTS ${apt}/sources.list.d)
    file(MAKE_DIRECTORY ${apt}/sources.list.d ${apt}/lists/partial ${apt}/cache/archives/partial)
    file(GLOB deb822 /etc/apt/sources.list.d/*.sources)
    foreach(f IN LISTS deb822)
      file(READ ${f} text)
      string(REGEX REPLACE "Types:[ \t]*deb([ \t\n])" "Types: deb-src\\1" text "${text}")
      get_filename_component(name ${f} NAME)
      file(WRITE ${apt}/sources.list.d/${name} "${text}")
    endforeach()
    file(GLOB one_line /etc/apt/sources.list /etc/apt/sources.list.d/*.list)
    foreach(f IN LISTS one_line)
      file(STRINGS ${f} lines REGEX "^deb[ \t]")
      set(text "")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^deb([ \t])" "deb-src\\1" line "${line}")
        string(APPEND text "${line}\n")
      endforeach()
      get_filename_component(name ${f} NAME)
      file(WRITE ${apt}/sources.list.d/${name}.list "${text}")
    endforeach()
    file(WRITE ${apt}/sources.list "")
  endif()
  set(apt_options
    -o Dir::Etc::SourceList=${apt}/sources.list
    -o Dir::Etc::SourceParts=${apt}/sources.list.d
    -o Dir::State::Lists=${apt}/lists
    -o Dir::Cache=${apt}/cache
    -o Debug::NoLocking=1
    -o APT::Sandbox::User=root)
  if(NOT EXISTS ${apt}/updated)
    message(STATUS "Debian sources: reading the package lists")
    execute_process(COMMAND apt-get ${apt_options} -qq update COMMAND_ERROR_IS_FATAL ANY)
    file(WRITE ${apt}/updated "")
  endif()
  file(MAKE_DIRECTORY ${src})
  message(STATUS "Debian sources: fetching ${package} ${version}")
  execute_process(COMMAND apt-get ${apt_options} -qq --only-source source ${package}=${version}
    WORKING_DIRECTORY ${src} OUTPUT_QUIET RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0)
    message(FATAL_ERROR "Debian sources: ${package} ${version} could not be fetched; if the mirror "
                        "has moved on to a newer release, move the pin in cmake/debian-source.cmake")
  endif()
  file(GLOB unpacked LIST_DIRECTORIES true ${src}/${package}-*)
  list(FILTER unpacked EXCLUDE REGEX "\\.(dsc|tar\\..*|diff\\..*)$")
  if(NOT unpacked)
    message(FATAL_ERROR "Debian sources: ${package} did not unpack")
  endif()
  list(GET unpacked 0 first)
  set(${out_dir} ${first} PARENT_SCOPE)
endfunction()
