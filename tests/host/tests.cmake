# The clipboard test needs a display: run it under a private Xvfb.
find_program(FW_XVFB_RUN xvfb-run)
if(FW_XVFB_RUN AND TARGET test_host)
  add_test(NAME host_clipboard_xvfb
           COMMAND ${FW_XVFB_RUN} -a $<TARGET_FILE:test_host> --gtest_filter=HostClipboard.*)
  set_tests_properties(host_clipboard_xvfb PROPERTIES TIMEOUT 120 FAIL_REGULAR_EXPRESSION "SKIPPED|\\[  FAILED  \\]"
                       ENVIRONMENT "FW_DISPLAY_TESTS=1;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/host/desktop_libs.supp")
endif()

# End-to-end runs of the program on the stand-in system (headless).
if(TARGET fernwick)
  file(GLOB FW_HOST_E2E_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/e2e/*.lua)
  foreach(script ${FW_HOST_E2E_SCRIPTS})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME e2e_host_${name}
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/kernel/e2e_run.sh $<TARGET_FILE:fernwick> ${script})
    set_tests_properties(e2e_host_${name} PROPERTIES TIMEOUT 120)
  endforeach()
endif()

# End-to-end downloads: the program fetches from a loopback server.
if(TARGET fernwick)
  file(GLOB FW_HOST_E2E CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/fetch_e2e/*.lua)
  foreach(script ${FW_HOST_E2E})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME e2e_${name}
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/fetch_e2e.sh $<TARGET_FILE:fernwick> ${script})
    set_tests_properties(e2e_${name} PROPERTIES TIMEOUT 120)
  endforeach()
endif()

# The program in a window under a virtual X server, read back frame by frame.
if(TARGET fernwick AND TARGET sysrom_build)
  add_test(NAME e2e_window
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/window_e2e.sh $<TARGET_FILE:fernwick>
                   $<TARGET_FILE:sysrom_build>)
  set_tests_properties(e2e_window PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()

# A program on the stand-in system in a window, as a person runs it:
# screenshots, keys sent with xdotool, and the note on SDL's disk driver.
if(TARGET fernwick AND TARGET sysrom)
  add_test(NAME e2e_system_window
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/system_window_e2e.sh $<TARGET_FILE:fernwick>)
  set_tests_properties(e2e_system_window PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()

# What a person meets in the window: title, pointer, fullscreen toggle, the
# stuck-program notice and its key, error reports over the last picture.
if(TARGET fernwick AND TARGET sysrom)
  add_test(NAME e2e_window_session
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/window_session_e2e.sh $<TARGET_FILE:fernwick>)
  set_tests_properties(e2e_window_session PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()

# Hostile loops over host services (settings, opener, debug console, GIF
# recording, downloads): frames keep coming and the host's descriptors,
# threads and memory stay bounded.
if(TARGET fernwick AND TARGET sysrom)
  file(GLOB FW_HOST_BOUND_E2E CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/bound_e2e/*.lua)
  foreach(script ${FW_HOST_BOUND_E2E})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME e2e_bound_${name}
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/bound_e2e.sh $<TARGET_FILE:fernwick> ${script})
    set_tests_properties(e2e_bound_${name} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
  endforeach()
  # its frame gaps include the host's window rebuilds: measured on a quiet machine
  if(TEST e2e_bound_settings_loop)
    set_tests_properties(e2e_bound_settings_loop PROPERTIES RUN_SERIAL TRUE)
  endif()
endif()

# A forged F11 leaves the window as it was; a real key reaches the program
# after the system has restarted the window manager and the root.
if(TARGET fernwick AND TARGET sysrom_build)
  add_test(NAME e2e_authority_window
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/authority_window_e2e.sh $<TARGET_FILE:fernwick>
                   $<TARGET_FILE:sysrom_build> ${CMAKE_SOURCE_DIR}/sysrom/system)
  set_tests_properties(e2e_authority_window PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()

# Only finished pictures reach the window (a program that needs several
# frames per picture), and a program that does not compile is named in the
# title and on the screen with its report.
if(TARGET fernwick AND TARGET sysrom)
  add_test(NAME e2e_finished_picture
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/finished_picture_e2e.sh $<TARGET_FILE:fernwick>)
  set_tests_properties(e2e_finished_picture PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
endif()
