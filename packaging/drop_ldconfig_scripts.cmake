# CPack's post-build step: CPack gives a package holding a shared library a
# postinst and a postrm that run ldconfig, beside the ldconfig trigger that
# libtoblix1 activates (packaging/libtoblix1/triggers). The trigger is how
# Debian's libraries do it; the scripts go, and the package is rebuilt
# without them.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^libtoblix1_")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  foreach(script postinst postrm)
    if(EXISTS "${tree}/DEBIAN/${script}")
      file(READ "${tree}/DEBIAN/${script}" body)
      string(REGEX REPLACE "#[^\n]*\n" "" commands "${body}")
      string(REGEX REPLACE "[ \t\n]+" " " commands "${commands}")
      string(STRIP "${commands}" commands)
      if(NOT commands MATCHES "^(set -e )?(if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then )?ldconfig( fi)?$")
        message(FATAL_ERROR "libtoblix1's ${script} does more than run ldconfig:\n${body}")
      endif()
      file(REMOVE "${tree}/DEBIAN/${script}")
    endif()
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
