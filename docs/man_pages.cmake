# cmake -DMAN=DIR -DOUT=DIR -DNAMES=a,b,... -P man_pages.cmake
# The section-3 manual as shipped: Doxygen's page of the header, compressed,
# and one link to it for each exported function (man KeyCard). Doxygen's own
# pages for every constant are left out: they would fill man3 with names no
# host calls.
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
if(NOT EXISTS "${MAN}/man3/toblix.h.3")
  message(FATAL_ERROR "Doxygen wrote no ${MAN}/man3/toblix.h.3")
endif()
execute_process(COMMAND gzip -n -9 -c "${MAN}/man3/toblix.h.3" OUTPUT_FILE "${OUT}/toblix.h.3.gz"
  COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "," ";" NAMES "${NAMES}")
foreach(name IN LISTS NAMES)
  if(NOT EXISTS "${MAN}/man3/${name}.3")
    message(FATAL_ERROR "Doxygen wrote no page for ${name}")
  endif()
  file(CREATE_LINK toblix.h.3.gz "${OUT}/${name}.3.gz" SYMBOLIC)
endforeach()
