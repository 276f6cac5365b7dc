# The bridge's header-only libraries for a Windows build: Debian's Boost
# (Beast and Asio), nlohmann-json and CLI11 headers. The compiler sees a
# folder of links to exactly these, never the build machine's /usr/include as
# a whole.
set(TOBLIX_HEADER_ROOT "/usr/include" CACHE PATH "Where Debian's boost, nlohmann and CLI header folders are")

set(missing "")
foreach(folder boost nlohmann CLI)
  if(NOT IS_DIRECTORY "${TOBLIX_HEADER_ROOT}/${folder}")
    list(APPEND missing "${TOBLIX_HEADER_ROOT}/${folder}")
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(STATUS "toblix-bridge.exe is not built: missing ${missing} (Debian: libboost1.81-dev, "
                 "nlohmann-json3-dev, libcli11-dev)")
  return()
endif()

set(deps_include "${CMAKE_CURRENT_BINARY_DIR}/deps-include")
file(MAKE_DIRECTORY "${deps_include}")
foreach(folder boost nlohmann CLI)
  file(CREATE_LINK "${TOBLIX_HEADER_ROOT}/${folder}" "${deps_include}/${folder}" SYMBOLIC)
endforeach()

add_library(toblix_bridge_deps INTERFACE)
target_include_directories(toblix_bridge_deps SYSTEM INTERFACE "${deps_include}")
# Asio needs Windows 10's socket calls; Winsock, its extensions and the
# system's random generator are system DLLs.
target_compile_definitions(toblix_bridge_deps INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN)
target_link_libraries(toblix_bridge_deps INTERFACE ws2_32 mswsock bcrypt)
