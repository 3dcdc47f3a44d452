# The clipboard test needs a display: run it under a private Xvfb.
if(TARGET test_host)
  add_test(NAME host_clipboard_xvfb
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/with_xvfb.sh $<TARGET_FILE:test_host> --gtest_filter=HostClipboard.*)
  set_tests_properties(host_clipboard_xvfb PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 FAIL_REGULAR_EXPRESSION "SKIPPED|\\[  FAILED  \\]"
                       ENVIRONMENT "FW_DISPLAY_TESTS=1;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/host/desktop_libs.supp")
endif()

include(${CMAKE_SOURCE_DIR}/tests/support/e2e_tests.cmake)

if(TARGET fernwick)
  # End-to-end runs of the program on the stand-in system (headless).
  fw_e2e_scripts(PREFIX e2e_host_ SCRIPTS tests/host/e2e/*.lua TIMEOUT 120
                 RUNNER tests/kernel/e2e_run.sh ARGS $<TARGET_FILE:fernwick>)
  # End-to-end downloads: the program fetches from a loopback server.
  fw_e2e_scripts(PREFIX e2e_ SCRIPTS tests/host/fetch_e2e/*.lua TIMEOUT 120
                 RUNNER tests/host/fetch_e2e.sh ARGS $<TARGET_FILE:fernwick>)
endif()

# Windows under a virtual X server (skipped without Xvfb and xdotool, unless CI is set).
if(TARGET fernwick AND TARGET sysrom_build)
  # The program in a window, read back frame by frame.
  fw_e2e_test(NAME e2e_window TIMEOUT 300 SKIPPABLE RUNNER tests/host/window_e2e.sh
              ARGS $<TARGET_FILE:fernwick> $<TARGET_FILE:sysrom_build>)
  # A forged F11 leaves the window as it was; a real key reaches the program
  # after the system has restarted the window manager and the root.
  fw_e2e_test(NAME e2e_authority_window TIMEOUT 300 SKIPPABLE RUNNER tests/host/authority_window_e2e.sh
              ARGS $<TARGET_FILE:fernwick> $<TARGET_FILE:sysrom_build> ${CMAKE_SOURCE_DIR}/sysrom/system)
endif()
if(TARGET fernwick AND TARGET sysrom)
  # A program on the stand-in system in a window, as a person runs it:
  # screenshots, keys sent with xdotool, and the note on SDL's disk driver.
  fw_e2e_test(NAME e2e_system_window TIMEOUT 500 SKIPPABLE RUNNER tests/host/system_window_e2e.sh
              ARGS $<TARGET_FILE:fernwick>)
  # What a person meets in the window: title, pointer, fullscreen toggle, the
  # stuck-program notice and its key, error reports over the last picture.
  fw_e2e_test(NAME e2e_window_session TIMEOUT 600 SKIPPABLE RUNNER tests/host/window_session_e2e.sh
              ARGS $<TARGET_FILE:fernwick>)
  # A windowed run whose X server goes away ends at once, its last
  # cartridge change written back.
  fw_e2e_test(NAME e2e_display_lost TIMEOUT 300 SKIPPABLE RUNNER tests/host/display_lost_e2e.sh
              ARGS $<TARGET_FILE:fernwick>)
  # Only finished pictures reach the window (a program that needs several
  # frames per picture), and a program that does not compile is named in the
  # title and on the screen with its report.
  fw_e2e_test(NAME e2e_finished_picture TIMEOUT 600 SKIPPABLE RUNNER tests/host/finished_picture_e2e.sh
              ARGS $<TARGET_FILE:fernwick>)
  # Hostile loops over host services (settings, opener, debug console, GIF
  # recording, downloads): frames keep coming and the host's descriptors,
  # threads and memory stay bounded.
  fw_e2e_scripts(PREFIX e2e_bound_ SCRIPTS tests/host/bound_e2e/*.lua TIMEOUT 300 SKIPPABLE
                 RUNNER tests/host/bound_e2e.sh ARGS $<TARGET_FILE:fernwick>)
endif()
