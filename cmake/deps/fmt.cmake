# fmt is used header-only on both platforms (FMT_HEADER_ONLY above).
if(NOT WIN32)
  find_package(fmt 9 REQUIRED)
  target_include_directories(velmora_deps SYSTEM INTERFACE ${fmt_INCLUDE_DIRS})
endif()
