# Debian source packages for the Windows build (its C libraries and the
# single cpp-httplib header). The source list is made from the machine's own
# apt configuration, kept outside /etc/apt, so nothing here names a mirror.
# An optional third argument picks the release ("bookworm": the one every
# mirror serves sources of).
function(velmora_debian_source package out_dir)
  set(spec ${package})
  if(ARGC GREATER 2)
    set(spec ${package}/${ARGV2})
  endif()
  set(root ${CMAKE_BINARY_DIR}/debian-sources)
  set(src ${root}/${package})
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
  message(STATUS "Debian sources: fetching ${package}")
  execute_process(COMMAND apt-get ${apt_options} -qq source ${spec}
    WORKING_DIRECTORY ${src} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB unpacked LIST_DIRECTORIES true ${src}/${package}-*)
  list(FILTER unpacked EXCLUDE REGEX "\\.(dsc|tar\\..*|diff\\..*)$")
  if(NOT unpacked)
    message(FATAL_ERROR "Debian sources: ${package} did not unpack")
  endif()
  list(GET unpacked 0 first)
  set(${out_dir} ${first} PARENT_SCOPE)
endfunction()
