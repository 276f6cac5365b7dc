# What `cmake --install` puts where, for any prefix, in three components that
# are also the Debian packages (cmake/packaging.cmake): runtime (the shared
# library), development (header, pkg-config file, CMake package, the
# libtoblix.so link) and tools (toblix, toblix-sim, their man pages, the
# completion). The installed tree works from wherever it is installed: the
# tools find the library through a run path relative to themselves, the CMake
# package through its own location, and the pkg-config file is written with
# the prefix the install goes to.
include(CMakePackageConfigHelpers)

install(TARGETS toblix EXPORT toblixTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/toblix.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)
install(EXPORT toblixTargets NAMESPACE toblix:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/toblix
  COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/toblixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/toblixConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/toblix)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/toblixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/toblixConfig.cmake ${PROJECT_BINARY_DIR}/toblixConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/toblix COMPONENT development)

# The pkg-config file names the prefix the install goes to (--prefix, or the
# package's /usr), not the one configured.
install(CODE "
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/toblix.pc.in\" \"${PROJECT_BINARY_DIR}/install-pc/toblix.pc\" @ONLY)
  # Installed for the system (/usr, as the packages are), it goes where
  # pkg-config looks first and a cross pkg-config looks at all: the
  # architecture's own directory.
  set(pc_dir \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\" AND NOT \"${CMAKE_LIBRARY_ARCHITECTURE}\" STREQUAL \"\")
    set(pc_dir \"lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig\")
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${pc_dir}\" TYPE FILE
       FILES \"${PROJECT_BINARY_DIR}/install-pc/toblix.pc\")
" COMPONENT development)

if(TARGET toblix-cli AND TARGET toblix-sim)
  # The tools run from any prefix: the library is looked for beside them.
  set_target_properties(toblix-cli toblix-sim PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS toblix-cli toblix-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/cli/toblix.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME toblix COMPONENT tools)

  # Man pages from the tools' own --help, at build time, so that they follow
  # the commands as they change; toblix's lists every command's help.
  # (A sanitizer build runs no tool at build time: what it would report is not
  # the man page's business.)
  find_program(TOBLIX_HELP2MAN help2man)
  if(CMAKE_CXX_FLAGS MATCHES "sanitize")
    set(TOBLIX_HELP2MAN_USE OFF)
  elseif(TOBLIX_HELP2MAN)
    set(TOBLIX_HELP2MAN_USE ON)
  else()
    set(TOBLIX_HELP2MAN_USE OFF)
    message(STATUS "help2man not found: no man pages (Debian: apt-get install help2man)")
  endif()
  if(TOBLIX_HELP2MAN_USE)
    set(man_dir ${PROJECT_BINARY_DIR}/man)
    add_custom_command(OUTPUT ${man_dir}/toblix.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
      COMMAND sh -c "${PROJECT_SOURCE_DIR}/cli/man_commands.sh \"$1\" > \"$2/toblix-commands.h2m\"" sh
              $<TARGET_FILE:toblix-cli> ${man_dir}
      COMMAND ${TOBLIX_HELP2MAN} --no-info --version-string=${PROJECT_VERSION} --section=1
              "--name=issue and read hotel-lock cards on the card encoder"
              --include=${man_dir}/toblix-commands.h2m --output=${man_dir}/toblix.1 $<TARGET_FILE:toblix-cli>
      COMMAND gzip -n -9 -f ${man_dir}/toblix.1
      DEPENDS toblix-cli ${PROJECT_SOURCE_DIR}/cli/man_commands.sh
      COMMENT "Man page toblix.1 from toblix --help"
      VERBATIM)
    add_custom_command(OUTPUT ${man_dir}/toblix-sim.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
      COMMAND ${TOBLIX_HELP2MAN} --no-info --version-string=${PROJECT_VERSION} --section=1
              "--name=the card encoder simulated on a pseudo-terminal"
              --output=${man_dir}/toblix-sim.1 $<TARGET_FILE:toblix-sim>
      COMMAND gzip -n -9 -f ${man_dir}/toblix-sim.1
      DEPENDS toblix-sim
      COMMENT "Man page toblix-sim.1 from toblix-sim --help"
      VERBATIM)
    add_custom_target(toblix_man_pages ALL DEPENDS ${man_dir}/toblix.1.gz ${man_dir}/toblix-sim.1.gz)
    install(FILES ${man_dir}/toblix.1.gz ${man_dir}/toblix-sim.1.gz
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
    if(TARGET toblix-bridge)
      # The token file's default follows the user's home: the page names it
      # as ~, not as the home of whoever built it.
      add_custom_command(OUTPUT ${man_dir}/toblix-bridge.1.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
        COMMAND ${CMAKE_COMMAND} -E env --unset=STATE_DIRECTORY --unset=XDG_STATE_HOME HOME=/TOBLIXHOME
                ${TOBLIX_HELP2MAN} --no-info --version-string=${PROJECT_VERSION} --section=1
                "--name=the card encoder's lock service for browser-based front desks"
                --output=${man_dir}/toblix-bridge.1 $<TARGET_FILE:toblix-bridge>
        COMMAND sed -i "s|/TOBLIXHOME|~|g" ${man_dir}/toblix-bridge.1
        COMMAND gzip -n -9 -f ${man_dir}/toblix-bridge.1
        DEPENDS toblix-bridge
        COMMENT "Man page toblix-bridge.1 from toblix-bridge --help"
        VERBATIM)
      add_custom_target(toblix_bridge_man_page ALL DEPENDS ${man_dir}/toblix-bridge.1.gz)
      install(FILES ${man_dir}/toblix-bridge.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT bridge)
    endif()
  endif()
endif()
