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

include(${CMAKE_CURRENT_LIST_DIR}/debian-source.cmake)

function(velmora_httplib_single_header out_dir)
  set(dir ${CMAKE_BINARY_DIR}/debian-sources/cpp-httplib-header)
  set(${out_dir} ${dir} PARENT_SCOPE)
  if(EXISTS ${dir}/httplib.h)
    return()
  endif()
  velmora_debian_source(cpp-httplib src)
  file(MAKE_DIRECTORY ${dir})
  file(COPY ${src}/httplib.h DESTINATION ${dir})
endfunction()
