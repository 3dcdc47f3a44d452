# End-to-end runs: the program headless on the stand-in system, one script each.
if(TARGET fernwick)
  file(GLOB FW_E2E_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/kernel/e2e/*.lua)
  foreach(script ${FW_E2E_SCRIPTS})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME e2e_${name}
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/kernel/e2e_run.sh $<TARGET_FILE:fernwick> ${script})
    set_tests_properties(e2e_${name} PROPERTIES TIMEOUT 120)
  endforeach()
  # its mean frame measures the machine's share of host time: not beside other runs
  set_tests_properties(e2e_long_call_spawn PROPERTIES RUN_SERIAL TRUE)
endif()

# Host memory: the same runs with the program's peak resident size watched.
if(TARGET fernwick)
  file(GLOB FW_MEM_E2E_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/kernel/mem_e2e/*.lua)
  foreach(script ${FW_MEM_E2E_SCRIPTS})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME e2e_mem_${name}
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/kernel/mem_run.sh $<TARGET_FILE:fernwick> ${script})
    set_tests_properties(e2e_mem_${name} PROPERTIES TIMEOUT 120)
  endforeach()
endif()

# Headless runs: exit statuses and readable error lines on standard error.
if(TARGET fernwick AND TARGET sysrom_build)
  add_test(NAME e2e_headless_exit
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/kernel/headless_exit.sh $<TARGET_FILE:fernwick>
                   $<TARGET_FILE:sysrom_build>)
  set_tests_properties(e2e_headless_exit PROPERTIES TIMEOUT 300)
endif()

# Coroutines on the machine and under random slices give the stock results.
if(TARGET fernwick AND TARGET fwlua)
  file(GLOB FW_CORO_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/kernel/coro/*.lua)
  foreach(script ${FW_CORO_SCRIPTS})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME e2e_coro_${name}
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/kernel/coro_run.sh $<TARGET_FILE:fernwick> $<TARGET_FILE:fwlua>
                     ${script})
    set_tests_properties(e2e_coro_${name} PROPERTIES TIMEOUT 300)
  endforeach()
endif()

# A program trying to act with the system's authority (its scripts, its
# processes, the person's settings, input, mounts, the desktop opener), on
# a system packed for each run.
if(TARGET fernwick AND TARGET sysrom_build)
  file(GLOB FW_AUTHORITY_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/kernel/authority/*.lua)
  foreach(script ${FW_AUTHORITY_SCRIPTS})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME e2e_authority_${name}
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/kernel/authority_run.sh $<TARGET_FILE:fernwick>
                     $<TARGET_FILE:sysrom_build> ${CMAKE_SOURCE_DIR}/sysrom/system ${script})
    set_tests_properties(e2e_authority_${name} PROPERTIES TIMEOUT 120)
  endforeach()
endif()

# The stuck-program notice in a window: seconds of the person's time, for a
# program looping over long calls and for one held back by its child.
if(TARGET fernwick AND TARGET sysrom)
  add_test(NAME e2e_stuck_notice
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/kernel/stuck_notice_e2e.sh $<TARGET_FILE:fernwick>)
  set_tests_properties(e2e_stuck_notice PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
