# The bridge's libraries for a Windows build: Debian's Boost (Beast and
# Asio), nlohmann-json, CLI11 and toml++ headers, and SQLite's amalgamation
# that scripts/fetch-sqlite makes from Debian's source package. The compiler
# sees a folder of links to exactly these headers, never the build machine's
# /usr/include as a whole.
set(TOBLIX_HEADER_ROOT "/usr/include" CACHE PATH "Where Debian's boost, nlohmann, CLI and toml++ header folders are")
set(TOBLIX_SQLITE_DIR "${PROJECT_SOURCE_DIR}/build/deps/sqlite" CACHE PATH
    "SQLite's amalgamation for the Windows build of toblix-bridge (scripts/fetch-sqlite)")

set(missing "")
if(NOT EXISTS "${TOBLIX_SQLITE_DIR}/sqlite3.c")
  list(APPEND missing "${TOBLIX_SQLITE_DIR}/sqlite3.c (run scripts/bootstrap)")
endif()
foreach(folder boost nlohmann CLI toml++)
  if(NOT IS_DIRECTORY "${TOBLIX_HEADER_ROOT}/${folder}")
    list(APPEND missing "${TOBLIX_HEADER_ROOT}/${folder}")
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(STATUS "toblix-bridge.exe is not built: missing ${missing} (Debian: libboost1.81-dev, "
                 "nlohmann-json3-dev, libcli11-dev, libtomlplusplus-dev)")
  return()
endif()

set(deps_include "${CMAKE_CURRENT_BINARY_DIR}/deps-include")
file(MAKE_DIRECTORY "${deps_include}")
foreach(folder boost nlohmann CLI toml++)
  file(CREATE_LINK "${TOBLIX_HEADER_ROOT}/${folder}" "${deps_include}/${folder}" SYMBOLIC)
endforeach()

# SQLite compiled as C with its own flags, none of the project's warnings.
add_library(toblix_sqlite STATIC "${TOBLIX_SQLITE_DIR}/sqlite3.c")
target_include_directories(toblix_sqlite SYSTEM PUBLIC "${TOBLIX_SQLITE_DIR}")
target_compile_definitions(toblix_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0)

add_library(toblix_bridge_deps INTERFACE)
target_include_directories(toblix_bridge_deps SYSTEM INTERFACE "${deps_include}")
# Asio needs Windows 10's socket calls; Winsock, its extensions and the
# system's random generator are system DLLs.
target_compile_definitions(toblix_bridge_deps INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN)
target_link_libraries(toblix_bridge_deps INTERFACE toblix_sqlite ws2_32 mswsock bcrypt)
