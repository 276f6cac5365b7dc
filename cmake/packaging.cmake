# Debian packages with CPack, one per install component (cmake/install.cmake):
#
#   component    package         holds
#   runtime      libtoblix1      libtoblix.so.1
#   development  libtoblix-dev   toblix.h, libtoblix.so, the pkg-config file, the CMake package
#   tools        toblix-tools    toblix, toblix-sim, their man pages, the bash completion
#   bridge       toblix-bridge   toblix-bridge, its man page and its systemd unit
#   doc          libtoblix-doc   the reference manual and the guide as HTML
#
# lintian finds nothing to say about any of them (tests/install/debian_packages.sh
# runs it); the one tag overridden, in each package's lintian overrides with
# its reason, concerns uploads to Debian's own archive only.
#
# A package more is one toblix_debian_package() line and the COMPONENT of its
# install rules. `scripts/package` builds them into build/packages/.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME toblix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "TOBLIX maintainers <maintainers@toblix.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://toblix.invalid/")
# Depends: from the binaries (dpkg-shlibdeps), and between the packages with
# the exact version, since they are built together.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
# libtoblix1's shlibs file, for the packages of programs built against it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Shipped binaries without their symbol tables, as Debian's own are.
set(CPACK_STRIP_FILES ON)
# The library's package activates dpkg's ldconfig trigger, as Debian's
# libraries do, and runs no ldconfig of its own: CPack's postinst and postrm
# that would are taken out after the build. Its symbols file lists the 26
# exports, all there since 1.0.0, so that a program built against any of them
# depends on libtoblix1 (>= 1.0.0).
include(${PROJECT_SOURCE_DIR}/cmake/ExportNames.cmake)
toblix_export_names(toblix_exports_for_symbols)
list(SORT toblix_exports_for_symbols)
set(toblix_symbols "libtoblix.so.1 libtoblix1 #MINVER#\n* Build-Depends-Package: libtoblix-dev\n")
foreach(name IN LISTS toblix_exports_for_symbols)
  string(APPEND toblix_symbols " ${name}@Base 1.0.0\n")
endforeach()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging/libtoblix1)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/libtoblix1/symbols.new "${toblix_symbols}")
file(COPY_FILE ${PROJECT_BINARY_DIR}/packaging/libtoblix1/symbols.new ${PROJECT_BINARY_DIR}/packaging/libtoblix1/symbols
  ONLY_IF_DIFFERENT)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/libtoblix1/triggers
  ${PROJECT_BINARY_DIR}/packaging/libtoblix1/symbols)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/drop_ldconfig_scripts.cmake)
set(CPACK_COMPONENTS_ALL "")

# The release the header announces is this version.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/toblix.h toblix_release_text REGEX "^#define TOBLIX_RELEASE_TEXT ")
if(NOT toblix_release_text MATCHES "\"${PROJECT_VERSION}\"$")
  message(FATAL_ERROR "include/toblix.h has '${toblix_release_text}', not version ${PROJECT_VERSION}")
endif()

# The changelog's newest entry must be this version.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog toblix_changelog_top LIMIT_COUNT 1)
if(NOT toblix_changelog_top MATCHES "^toblix \\(${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with '${toblix_changelog_top}', "
                      "not version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
endif()
set(toblix_changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${toblix_changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -n -9 -c \"$1\" > \"$2\"" sh ${PROJECT_SOURCE_DIR}/packaging/changelog ${toblix_changelog_gz}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(toblix_changelog ALL DEPENDS ${toblix_changelog_gz})

# toblix_debian_package(COMPONENT PACKAGE SECTION SUMMARY DESCRIPTION [DEPENDS COMPONENT...])
function(toblix_debian_package component package section summary description)
  string(TOUPPER ${component} upper)
  set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${component} PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package} PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  # CPack indents each line of the long description by one space itself
  # (its last line always goes that way): lines given indented would come out
  # indented twice, which Debian's tools show as preformatted text.
  string(REGEX REPLACE "\n +" "\n" description "${description}")
  set(CPACK_COMPONENT_${upper}_DESCRIPTION "${summary}\n${description}" PARENT_SCOPE)
  set(CPACK_COMPONENT_${upper}_DEPENDS ${ARGN} PARENT_SCOPE)
  install(FILES ${toblix_changelog_gz} ${PROJECT_SOURCE_DIR}/packaging/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/lintian/${package}
    CONTENT "# Not uploaded to Debian's archive: there is no Debian bug for the first upload to close.
@package@: initial-upload-closes-no-bugs
" @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/lintian/${package}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
endfunction()

toblix_debian_package(runtime libtoblix1 libs
  "host-side driver library of the hotel-lock card encoder"
  "Front-desk programs call its 26 C functions to find the card encoder on a
 serial port and to issue and read the locks' MIFARE Classic cards.")
toblix_debian_package(development libtoblix-dev libdevel
  "host-side driver library of the hotel-lock card encoder - development files"
  "The documented header toblix.h, the libtoblix.so link, a pkg-config file and a
 CMake package (find_package(toblix), target toblix::toblix)." runtime)
if(TARGET toblix-cli AND TARGET toblix-sim)
  toblix_debian_package(tools toblix-tools utils
    "command-line host and simulator of the hotel-lock card encoder"
    "toblix issues and reads cards on the encoder through the library; toblix-sim
 is an encoder with a card on a pseudo-terminal, for development without
 hardware." runtime)
endif()
if(TARGET docs AND TOBLIX_DOXYGEN)
  toblix_debian_package(doc libtoblix-doc doc
    "host-side driver library of the hotel-lock card encoder - manual"
    "The reference manual of every function of the library, each argument, output
 and result code, with the integrator's guide as its main page, as HTML:
 /usr/share/doc/libtoblix-doc/html/index.html.")
  set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_DOC_PACKAGE_SHLIBDEPS OFF)
endif()
if(TARGET toblix-bridge)
  # /etc/toblix/bridge.toml is the administrator's: an upgrade keeps their changes.
  set(CPACK_DEBIAN_BRIDGE_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/toblix-bridge/conffiles)
  toblix_debian_package(bridge toblix-bridge net
    "local HTTP service over the hotel-lock card encoder, for web front desks"
    "toblix-bridge lets browser-based front desks issue and read cards: a JSON API
 (OpenAPI) and a technician's page on loopback, a bearer token, an origin
 allow-list, the system key kept on the machine; a systemd unit." runtime)
endif()

include(CPack)
