# toblix_export_names(OUT): the library's exported names, in the order of the
# version script src/api/toblix.map, the one list of them on Linux.
function(toblix_export_names out)
  file(STRINGS ${PROJECT_SOURCE_DIR}/src/api/toblix.map lines REGEX "^ +[A-Za-z0-9_]+;$")
  set(names "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(REPLACE ";" "" line "${line}")
    list(APPEND names ${line})
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/api/toblix.map)
  set(${out} ${names} PARENT_SCOPE)
endfunction()
