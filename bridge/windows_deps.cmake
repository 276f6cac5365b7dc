# The bridge's three header-only libraries for a Windows build: Debian's
# nlohmann-json and CLI11 headers, and the whole cpp-httplib header that
# scripts/fetch-cpp-httplib takes from Debian's source package (the Linux
# package's header only declares). The compiler sees a folder of links to
# exactly these, never the build machine's /usr/include as a whole.
set(TOBLIX_HTTPLIB_HEADER "${PROJECT_SOURCE_DIR}/build/deps/cpp-httplib/httplib.h" CACHE FILEPATH
    "The single-header httplib.h for the Windows build of toblix-bridge (scripts/fetch-cpp-httplib)")
set(TOBLIX_HEADER_ROOT "/usr/include" CACHE PATH "Where Debian's nlohmann and CLI header folders are")

set(missing "")
if(NOT EXISTS "${TOBLIX_HTTPLIB_HEADER}")
  list(APPEND missing "${TOBLIX_HTTPLIB_HEADER} (run scripts/bootstrap)")
endif()
foreach(folder nlohmann CLI)
  if(NOT IS_DIRECTORY "${TOBLIX_HEADER_ROOT}/${folder}")
    list(APPEND missing "${TOBLIX_HEADER_ROOT}/${folder} (Debian: nlohmann-json3-dev, libcli11-dev)")
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(STATUS "toblix-bridge.exe is not built: missing ${missing}")
  return()
endif()

set(deps_include "${CMAKE_CURRENT_BINARY_DIR}/deps-include")
file(MAKE_DIRECTORY "${deps_include}")
file(CREATE_LINK "${TOBLIX_HTTPLIB_HEADER}" "${deps_include}/httplib.h" SYMBOLIC)
foreach(folder nlohmann CLI)
  file(CREATE_LINK "${TOBLIX_HEADER_ROOT}/${folder}" "${deps_include}/${folder}" SYMBOLIC)
endforeach()

add_library(toblix_bridge_deps INTERFACE)
target_include_directories(toblix_bridge_deps SYSTEM INTERFACE "${deps_include}")
# cpp-httplib needs Vista's socket calls; Winsock and the system's random
# generator are system DLLs.
target_compile_definitions(toblix_bridge_deps INTERFACE _WIN32_WINNT=0x0A00)
target_link_libraries(toblix_bridge_deps INTERFACE ws2_32 bcrypt)
