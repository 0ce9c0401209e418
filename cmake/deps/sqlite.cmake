# SQLite: the system library on Linux; on Windows the amalgamation, made from
# Debian's source package and compiled into a static library.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/../sqlite-amalgamation.cmake)
  velmora_sqlite_amalgamation(sqlite_dir)
  add_library(velmora_sqlite STATIC ${sqlite_dir}/sqlite3.c)
  target_include_directories(velmora_sqlite SYSTEM PUBLIC ${sqlite_dir})
  # Threads are serialised by the store's own mutex; extensions are never loaded.
  target_compile_definitions(velmora_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
  target_compile_options(velmora_sqlite PRIVATE -w)
  target_link_libraries(velmora_deps INTERFACE velmora_sqlite)
else()
  pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3>=3.40)
  target_link_libraries(velmora_deps INTERFACE PkgConfig::SQLITE)
endif()
