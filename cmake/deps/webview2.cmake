# The WebView2 SDK for the Windows web view: its headers and the x64 loader
# DLL, from the NuGet package, restored by the .NET SDK's own client into a
# cache in the build folder. To move to another version, change this line.
set(VELMORA_WEBVIEW2_VERSION 1.0.3719.77)

if(WIN32)
  find_program(VELMORA_DOTNET dotnet)
  if(NOT VELMORA_DOTNET)
    message(FATAL_ERROR "The Windows build needs the .NET SDK (dotnet) to restore the WebView2 SDK package.")
  endif()
  set(wv2_work ${CMAKE_BINARY_DIR}/webview2)
  set(wv2_packages ${wv2_work}/packages)
  set(wv2_root ${wv2_packages}/microsoft.web.webview2/${VELMORA_WEBVIEW2_VERSION}/build/native)
  if(NOT EXISTS ${wv2_root}/include/WebView2.h OR NOT EXISTS ${wv2_root}/x64/WebView2Loader.dll)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/webview2/restore.csproj.in ${wv2_work}/restore.csproj @ONLY)
    message(STATUS "WebView2: restoring Microsoft.Web.WebView2 ${VELMORA_WEBVIEW2_VERSION}")
    execute_process(
      COMMAND ${VELMORA_DOTNET} restore ${wv2_work}/restore.csproj --packages ${wv2_packages} --nologo
      RESULT_VARIABLE wv2_result OUTPUT_VARIABLE wv2_output ERROR_VARIABLE wv2_output)
    if(NOT wv2_result EQUAL 0 OR NOT EXISTS ${wv2_root}/include/WebView2.h)
      message(FATAL_ERROR "WebView2: dotnet restore of Microsoft.Web.WebView2 ${VELMORA_WEBVIEW2_VERSION} failed:\n${wv2_output}")
    endif()
  endif()

  # WebView2.h includes "EventToken.h"; mingw ships it in lower case.
  set(wv2_include ${CMAKE_BINARY_DIR}/webview2/include)
  file(WRITE ${wv2_include}/EventToken.h.new "#include <eventtoken.h>\n")
  file(COPY_FILE ${wv2_include}/EventToken.h.new ${wv2_include}/EventToken.h ONLY_IF_DIFFERENT)

  # The browser version this SDK was made for, which the loader asks the options for.
  file(STRINGS ${wv2_root}/include/WebView2EnvironmentOptions.h wv2_target
       REGEX "#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
  string(REGEX REPLACE ".*L\"([0-9.]+)\".*" "\\1" wv2_target "${wv2_target}")
  if(NOT wv2_target)
    message(FATAL_ERROR "WebView2: no target browser version in ${wv2_root}/include/WebView2EnvironmentOptions.h")
  endif()

  target_include_directories(velmora_deps SYSTEM INTERFACE ${wv2_root}/include ${wv2_include})
  target_compile_definitions(velmora_deps INTERFACE VELMORA_WEBVIEW2_TARGET_VERSION=L"${wv2_target}")
  target_link_libraries(velmora_deps INTERFACE ole32 oleaut32 shlwapi)
  set(VELMORA_WEBVIEW2_LOADER ${wv2_root}/x64/WebView2Loader.dll)
  set(VELMORA_WEBVIEW2_HEADER ${wv2_root}/include/WebView2.h)
endif()
