# The result vocabulary's C++ tables, generated from the data files in share/
# that every host (the command-line tool, the bindings) takes its texts from:
#   result_meanings.inc: TOBLIX_MEANING(NAME, CODE, "meaning") per code
#   device_statuses.inc: TOBLIX_DEVICE_STATUS(STATUS, RESULT) per listed status
# They and simulator_statuses.inc (below) land in ${TOBLIX_GENERATED_DIR}; the
# sources #include them.
set(TOBLIX_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
set(toblix_share ${PROJECT_SOURCE_DIR}/share)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${toblix_share}/result_meanings.tsv ${toblix_share}/device_statuses.tsv)

function(toblix_table_rows file out_var)
  file(STRINGS ${file} lines ENCODING UTF-8 REGEX "^[^#]")
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

toblix_table_rows(${toblix_share}/result_meanings.tsv toblix_meaning_rows)
set(toblix_meanings "// Generated from share/result_meanings.tsv at configure time; edit that file.\n")
foreach(row IN LISTS toblix_meaning_rows)
  if(NOT row MATCHES "^(-?[0-9]+)\t(TOBLIX_[A-Z0-9_]+)\t([^\t\"\\\\]+)$")
    message(FATAL_ERROR "share/result_meanings.tsv: malformed line: ${row}")
  endif()
  string(APPEND toblix_meanings "TOBLIX_MEANING(${CMAKE_MATCH_2}, ${CMAKE_MATCH_1}, \"${CMAKE_MATCH_3}\")\n")
endforeach()
file(CONFIGURE OUTPUT ${TOBLIX_GENERATED_DIR}/result_meanings.inc CONTENT "${toblix_meanings}" @ONLY)

toblix_table_rows(${toblix_share}/device_statuses.tsv toblix_status_rows)
set(toblix_statuses "// Generated from share/device_statuses.tsv at configure time; edit that file.\n")
foreach(row IN LISTS toblix_status_rows)
  if(NOT row MATCHES "^([0-9]+)\t(-?[0-9]+)$")
    message(FATAL_ERROR "share/device_statuses.tsv: malformed line: ${row}")
  endif()
  string(APPEND toblix_statuses "TOBLIX_DEVICE_STATUS(${CMAKE_MATCH_1}, ${CMAKE_MATCH_2})\n")
endforeach()
file(CONFIGURE OUTPUT ${TOBLIX_GENERATED_DIR}/device_statuses.inc CONTENT "${toblix_statuses}" @ONLY)

# simulator_statuses.inc: TOBLIX_SIM_STATUS(NAME, STATUS, "meaning") per status byte.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${toblix_share}/simulator_statuses.tsv)
toblix_table_rows(${toblix_share}/simulator_statuses.tsv toblix_sim_status_rows)
set(toblix_sim_statuses "// Generated from share/simulator_statuses.tsv at configure time; edit that file.\n")
foreach(row IN LISTS toblix_sim_status_rows)
  if(NOT row MATCHES "^([0-9]+)\t(k[A-Za-z0-9]+)\t([^\t\"\\\\]+)$")
    message(FATAL_ERROR "share/simulator_statuses.tsv: malformed line: ${row}")
  endif()
  string(APPEND toblix_sim_statuses "TOBLIX_SIM_STATUS(${CMAKE_MATCH_2}, ${CMAKE_MATCH_1}, \"${CMAKE_MATCH_3}\")\n")
endforeach()
file(CONFIGURE OUTPUT ${TOBLIX_GENERATED_DIR}/simulator_statuses.inc CONTENT "${toblix_sim_statuses}" @ONLY)
