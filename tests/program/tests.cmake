# A person's runs on the bundled system that one run alone cannot show: two
# runs compared, standard error apart, a system of the test's own.
include(${CMAKE_SOURCE_DIR}/tests/support/e2e_tests.cmake)
if(TARGET fernwick AND TARGET sysrom_build AND TARGET sysrom)
  fw_e2e_test(NAME e2e_startup TIMEOUT 300 RUNNER tests/program/startup_e2e.sh
              ARGS $<TARGET_FILE:fernwick> $<TARGET_FILE:sysrom_build>)
endif()

# Every number a system script shares with the kernel (addresses, stat and
# signal codes, process ids and states) comes from the generated names.lua.
find_package(Python3 COMPONENTS Interpreter)
if(TARGET sysrom_build AND Python3_Interpreter_FOUND)
  add_test(NAME system_script_names
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/program/system_names_check.py
                   $<TARGET_FILE:sysrom_build> ${CMAKE_SOURCE_DIR}/sysrom/system)
endif()
