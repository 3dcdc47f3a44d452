# Script-level runs of the system API through the program itself: one script
# each, with a private HOME and desktop folder (see e2e_run.sh, a superset of
# the kernel's runner).
include(${CMAKE_SOURCE_DIR}/tests/support/e2e_tests.cmake)
if(TARGET fernwick)
  fw_e2e_scripts(PREFIX api_e2e_ SCRIPTS tests/api/e2e/*.lua TIMEOUT 300 SKIPPABLE
                 RUNNER tests/api/e2e_run.sh ARGS $<TARGET_FILE:fernwick>)
endif()

# The seeded random driver over every binding: a long run under the
# sanitizers, a short one in the plain build, from a fixed seed that
# FW_FUZZ_SEED replaces.
if(TARGET fernwick)
  if(FW_SANITIZE)
    set(FW_FUZZ_SECONDS 90)
  else()
    set(FW_FUZZ_SECONDS 8)
  endif()
  add_test(NAME api_fuzz_bindings
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/api/fuzz_run.sh $<TARGET_FILE:fernwick>
                   ${CMAKE_SOURCE_DIR}/tests/api/fuzz/bindings.lua ${FW_FUZZ_SECONDS})
  set_tests_properties(api_fuzz_bindings PROPERTIES TIMEOUT 400)
endif()
