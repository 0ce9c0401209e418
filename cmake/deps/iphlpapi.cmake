# IP helper for the network-change watcher on Windows.
if(WIN32)
  target_link_libraries(velmora_deps INTERFACE iphlpapi)
endif()
