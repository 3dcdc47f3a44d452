# The program in a window under a virtual X server, read back frame by frame.
if(TARGET fernwick AND TARGET sysrom_build)
  add_test(NAME e2e_window
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/window_e2e.sh $<TARGET_FILE:fernwick>
                   $<TARGET_FILE:sysrom_build>)
  set_tests_properties(e2e_window PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
