# The tray icon on Windows draws its icons with GDI.
if(WIN32)
  target_link_libraries(velmora_deps INTERFACE gdi32)
endif()
