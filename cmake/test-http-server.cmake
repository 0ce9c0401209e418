# cpp-httplib for the in-process test servers. Linux: Debian's library (built
# with TLS). Windows: the upstream single header from Debian's source package
# "cpp-httplib" (the binary package ships only a split declaration header),
# used header-only without TLS.
function(velmora_use_test_http_server target)
  if(WIN32)
    velmora_httplib_single_header(dir)
    target_include_directories(${target} SYSTEM BEFORE PRIVATE ${dir})
    target_link_libraries(${target} PRIVATE ws2_32 crypt32)
  else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
    find_package(OpenSSL REQUIRED)
    target_link_libraries(${target} PRIVATE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
  endif()
endfunction()

function(velmora_httplib_single_header out_dir)
  set(root ${CMAKE_BINARY_DIR}/debian-sources)
  set(dir ${root}/cpp-httplib)
  set(${out_dir} ${dir} PARENT_SCOPE)
  if(EXISTS ${dir}/httplib.h)
    return()
  endif()
  set(apt ${root}/apt-httplib)
  file(MAKE_DIRECTORY ${apt}/lists/partial ${apt}/cache/archives/partial)
  set(keyring /usr/share/keyrings/debian-archive-keyring.gpg)
  file(WRITE ${apt}/sources.list
    "deb-src [signed-by=${keyring}] http://deb.debian.org/debian bookworm main\n")
  set(apt_options
    -o Dir::Etc::SourceList=${apt}/sources.list
    -o Dir::Etc::SourceParts=${apt}/none
    -o Dir::State::Lists=${apt}/lists
    -o Dir::Cache=${apt}/cache
    -o Debug::NoLocking=1
    -o APT::Sandbox::User=root)
  set(src ${root}/httplib-src)
  file(REMOVE_RECURSE ${src})
  file(MAKE_DIRECTORY ${src})
  message(STATUS "cpp-httplib: fetching Debian's source package")
  execute_process(COMMAND apt-get ${apt_options} -qq update COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND apt-get ${apt_options} -qq source cpp-httplib
    WORKING_DIRECTORY ${src} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB header ${src}/cpp-httplib-*/httplib.h)
  list(LENGTH header n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "cpp-httplib: expected one httplib.h, found: ${header}")
  endif()
  file(MAKE_DIRECTORY ${dir})
  file(COPY ${header} DESTINATION ${dir})
endfunction()
