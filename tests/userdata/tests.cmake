# End-to-end: typed-array operators run by the program on the stand-in system.
include(${CMAKE_SOURCE_DIR}/tests/support/e2e_tests.cmake)
if(TARGET fernwick)
  fw_e2e_scripts(PREFIX e2e_ud_ SCRIPTS tests/userdata/e2e/*.lua TIMEOUT 120
                 RUNNER tests/kernel/e2e_run.sh ARGS $<TARGET_FILE:fernwick>)
endif()
