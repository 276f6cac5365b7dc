# TOBLIX.dll as a 32-bit Windows host meets it. The tests build nothing
# themselves: they check and run what the windows-x86 preset built, and skip
# with the reason when it, objdump or Wine is missing.
set(TOBLIX_WINDOWS_BINARY_DIR "${PROJECT_SOURCE_DIR}/build/windows-x86" CACHE PATH
    "Binary directory of the windows-x86 build (TOBLIX.dll and its 32-bit test hosts)")
set(TOBLIX_WINEPREFIX "${PROJECT_BINARY_DIR}/wineprefix")
set(windows_scripts ${CMAKE_CURRENT_LIST_DIR})
if(TARGET toblix-sim)
  set(windows_sim $<TARGET_FILE:toblix-sim>)
else()
  set(windows_sim "")
endif()

# The DLL's export table and imports, read with objdump.
add_test(NAME windows.exports
  COMMAND bash ${windows_scripts}/check_exports.sh ${TOBLIX_WINDOWS_BINARY_DIR}/TOBLIX.dll
          ${PROJECT_SOURCE_DIR}/src/api/toblix.def ${PROJECT_SOURCE_DIR}/src/api/toblix.map)

# Every export by its plain name with no encoder, then the front-desk session
# against the simulator on COM20. Both use one Wine prefix in this build tree.
add_test(NAME windows.host_offline
  COMMAND bash ${windows_scripts}/run_under_wine.sh offline ${TOBLIX_WINDOWS_BINARY_DIR} ${TOBLIX_WINEPREFIX})
add_test(NAME windows.host_session
  COMMAND bash ${windows_scripts}/run_under_wine.sh session ${TOBLIX_WINDOWS_BINARY_DIR} ${TOBLIX_WINEPREFIX}
          "${windows_sim}")

set_tests_properties(windows.exports windows.host_offline windows.host_session PROPERTIES
  LABELS windows SKIP_RETURN_CODE 77 TIMEOUT 180)
set_tests_properties(windows.host_offline windows.host_session PROPERTIES RESOURCE_LOCK toblix_wineprefix)
