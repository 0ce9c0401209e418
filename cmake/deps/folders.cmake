# The per-user folders: the known-folder API (shell32, its memory from ole32) on Windows.
if(WIN32)
  target_link_libraries(velmora_deps INTERFACE shell32 ole32)
endif()
