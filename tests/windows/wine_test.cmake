# TOBLIX.dll as Windows hosts meet it: the 32-bit DLL of the windows-x86
# build and the 64-bit one of the windows-x64 build, each with its own hosts.
# The tests build nothing themselves: they check and run what those presets
# built, and skip with the reason when it, objdump or Wine is missing.
set(TOBLIX_WINDOWS_BINARY_DIR "${PROJECT_SOURCE_DIR}/build/windows-x86" CACHE PATH
    "Binary directory of the windows-x86 build (TOBLIX.dll and its 32-bit test hosts)")
set(TOBLIX_WINDOWS64_BINARY_DIR "${PROJECT_SOURCE_DIR}/build/windows-x64" CACHE PATH
    "Binary directory of the windows-x64 build (TOBLIX.dll and its 64-bit test hosts)")
# One 64-bit prefix in this build tree runs both widths.
set(TOBLIX_WINEPREFIX "${PROJECT_BINARY_DIR}/wineprefix")
set(windows_scripts ${CMAKE_CURRENT_LIST_DIR})
if(TARGET toblix-sim)
  set(windows_sim $<TARGET_FILE:toblix-sim>)
else()
  set(windows_sim "")
endif()

# Per width: the DLL's machine, export table and imports, read with objdump;
# every export by its plain name with no encoder; then the front-desk session
# against the simulator on COM20.
foreach(width IN ITEMS x86 x64)
  if(width STREQUAL x86)
    set(prefix windows)
    set(machine i386)
    set(binary_dir ${TOBLIX_WINDOWS_BINARY_DIR})
  else()
    set(prefix windows64)
    set(machine x86-64)
    set(binary_dir ${TOBLIX_WINDOWS64_BINARY_DIR})
  endif()
  add_test(NAME ${prefix}.exports
    COMMAND bash ${windows_scripts}/check_exports.sh ${machine} ${binary_dir}/TOBLIX.dll
            ${PROJECT_SOURCE_DIR}/src/api/toblix.def ${PROJECT_SOURCE_DIR}/src/api/toblix.map)
  add_test(NAME ${prefix}.host_offline
    COMMAND bash ${windows_scripts}/run_under_wine.sh offline ${binary_dir} ${TOBLIX_WINEPREFIX})
  add_test(NAME ${prefix}.host_session
    COMMAND bash ${windows_scripts}/run_under_wine.sh session ${binary_dir} ${TOBLIX_WINEPREFIX}
            "${windows_sim}")
  # The same session against the simulator's TCP listeners, raw and RFC 2217:
  # TOBLIX_COM20 set in Wine's environment leads COM20 to the network.
  add_test(NAME ${prefix}.host_network
    COMMAND bash ${windows_scripts}/run_under_wine.sh network ${binary_dir} ${TOBLIX_WINEPREFIX}
            "${windows_sim}")
  # toblix-bridge.exe before the simulator on COM20, checked over loopback.
  add_test(NAME ${prefix}.bridge
    COMMAND bash ${windows_scripts}/run_under_wine.sh bridge ${binary_dir} ${TOBLIX_WINEPREFIX}
            "${windows_sim}")
  set_tests_properties(${prefix}.exports ${prefix}.host_offline ${prefix}.host_session ${prefix}.bridge PROPERTIES
    LABELS windows SKIP_RETURN_CODE 77 TIMEOUT 180)
  set_tests_properties(${prefix}.host_network PROPERTIES
    LABELS "windows;network" SKIP_RETURN_CODE 77 TIMEOUT 180)
  set_tests_properties(${prefix}.host_offline ${prefix}.host_session ${prefix}.host_network ${prefix}.bridge
    PROPERTIES RESOURCE_LOCK toblix_wineprefix)
endforeach()
