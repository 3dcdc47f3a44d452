include(${CMAKE_SOURCE_DIR}/tests/support/e2e_tests.cmake)

if(TARGET fernwick)
  # End-to-end runs: the program headless on the stand-in system, one script each.
  fw_e2e_scripts(PREFIX e2e_ SCRIPTS tests/kernel/e2e/*.lua TIMEOUT 120
                 RUNNER tests/kernel/e2e_run.sh ARGS $<TARGET_FILE:fernwick>)
  # Host time decides these too: a long call completes within its share of
  # host time, and a run that never flips counts 2^31 cycles within the
  # runner's minute.
  fw_timed_test(e2e_long_match)
  fw_timed_test(e2e_noflip_count)
  # Host memory: the same runs with the program's peak resident size watched.
  fw_e2e_scripts(PREFIX e2e_mem_ SCRIPTS tests/kernel/mem_e2e/*.lua TIMEOUT 120
                 RUNNER tests/kernel/mem_run.sh ARGS $<TARGET_FILE:fernwick>)
endif()

if(TARGET fernwick AND TARGET sysrom_build)
  # Headless runs: exit statuses and readable error lines on standard error.
  fw_e2e_test(NAME e2e_headless_exit TIMEOUT 300 RUNNER tests/kernel/headless_exit.sh
              ARGS $<TARGET_FILE:fernwick> $<TARGET_FILE:sysrom_build>)
  # A program trying to act with the system's authority (its scripts, its
  # processes, the person's settings, input, mounts, the desktop opener), on
  # a system packed for each run.
  fw_e2e_scripts(PREFIX e2e_authority_ SCRIPTS tests/kernel/authority/*.lua TIMEOUT 120
                 RUNNER tests/kernel/authority_run.sh
                 ARGS $<TARGET_FILE:fernwick> $<TARGET_FILE:sysrom_build> ${CMAKE_SOURCE_DIR}/sysrom/system)
endif()

# Coroutines on the machine and under random slices give the stock results.
if(TARGET fernwick AND TARGET fwlua)
  fw_e2e_scripts(PREFIX e2e_coro_ SCRIPTS tests/kernel/coro/*.lua TIMEOUT 300 SKIPPABLE
                 RUNNER tests/kernel/coro_run.sh ARGS $<TARGET_FILE:fernwick> $<TARGET_FILE:fwlua>)
endif()

# The stuck-program notice in a window: seconds of the person's time, for a
# program looping over long calls and for one held back by its child.
if(TARGET fernwick AND TARGET sysrom)
  fw_e2e_test(NAME e2e_stuck_notice TIMEOUT 300 SKIPPABLE TIMED RUNNER tests/kernel/stuck_notice_e2e.sh
              ARGS $<TARGET_FILE:fernwick>)
endif()
