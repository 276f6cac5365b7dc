# The result vocabulary's C++ tables, generated from the data files in share/
# that every host (the command-line tool, the bindings) takes its texts from:
#   result_meanings.inc: TOBLIX_MEANING(NAME, CODE, "meaning") per code
#   device_statuses.inc: TOBLIX_DEVICE_STATUS(STATUS, RESULT) per listed status
#   simulator_statuses.inc: TOBLIX_SIM_STATUS(NAME, STATUS, "meaning") per status byte
# They land in ${TOBLIX_GENERATED_DIR}; the sources #include them.
set(TOBLIX_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)

# Writes NAME.inc from share/NAME.tsv: every line that is no comment must match
# ROW (anchored), and becomes LINE, in which \1, \2... are ROW's groups.
function(toblix_generate_table name row line)
  set(tsv ${PROJECT_SOURCE_DIR}/share/${name}.tsv)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tsv})
  file(STRINGS ${tsv} rows ENCODING UTF-8 REGEX "^[^#]")
  set(content "// Generated from share/${name}.tsv at configure time; edit that file.\n")
  foreach(entry IN LISTS rows)
    if(NOT entry MATCHES "${row}")
      message(FATAL_ERROR "share/${name}.tsv: malformed line: ${entry}")
    endif()
    string(REGEX REPLACE "${row}" "${line}" entry "${entry}")
    string(APPEND content "${entry}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${TOBLIX_GENERATED_DIR}/${name}.inc CONTENT "${content}" @ONLY)
endfunction()

toblix_generate_table(result_meanings "^(-?[0-9]+)\t(TOBLIX_[A-Z0-9_]+)\t([^\t\"\\\\]+)$"
  "TOBLIX_MEANING(\\2, \\1, \"\\3\")")
toblix_generate_table(device_statuses "^([0-9]+)\t(-?[0-9]+)$"
  "TOBLIX_DEVICE_STATUS(\\1, \\2)")
toblix_generate_table(simulator_statuses "^([0-9]+)\t(k[A-Za-z0-9]+)\t([^\t\"\\\\]+)$"
  "TOBLIX_SIM_STATUS(\\2, \\1, \"\\3\")")
