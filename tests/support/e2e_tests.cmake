# Registration of the end-to-end tests: a runner script under tests/, given
# the program and what else it needs. The folders' tests.cmake include this.
include_guard(GLOBAL)

# fw_timed_test(NAME): the test bounds wall-clock time (frame gaps, seconds
# until a notice), which measures the machine as much as the code: it runs
# alone (RUN_SERIAL) and has the label "timing", run by dev.sh test in a
# serial step of its own, so that no other test's load decides it.
function(fw_timed_test name)
  set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE LABELS timing)
endfunction()

# fw_timed_if_gaps(NAME SCRIPT): fw_timed_test when SCRIPT measures frame
# gaps (it loads /support/frame_gaps.lua).
function(fw_timed_if_gaps name script)
  file(READ ${script} text)
  if(text MATCHES "/support/frame_gaps\\.lua")
    fw_timed_test(${name})
  endif()
endfunction()

# fw_e2e_test(NAME name TIMEOUT seconds RUNNER tests/...sh [SKIPPABLE] [TIMED]
#             [ARGS args...]): the test `bash RUNNER ARGS...`. SKIPPABLE: the
#             runner's status 77 (a tool it needs, such as Xvfb, is missing
#             and CI is not set; see tests/support/needs.sh) counts as
#             skipped. TIMED: see fw_timed_test.
function(fw_e2e_test)
  cmake_parse_arguments(PARSE_ARGV 0 E "SKIPPABLE;TIMED" "NAME;TIMEOUT;RUNNER" "ARGS")
  add_test(NAME ${E_NAME} COMMAND bash ${CMAKE_SOURCE_DIR}/${E_RUNNER} ${E_ARGS})
  set_tests_properties(${E_NAME} PROPERTIES TIMEOUT ${E_TIMEOUT})
  if(E_SKIPPABLE)
    set_tests_properties(${E_NAME} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  if(E_TIMED)
    fw_timed_test(${E_NAME})
  endif()
endfunction()

# fw_e2e_scripts(PREFIX prefix SCRIPTS tests/.../*.lua TIMEOUT seconds
#                RUNNER tests/...sh [SKIPPABLE] [ARGS args...]): a test for each
#                script, named prefix + the script's name, run as
#                `bash RUNNER ARGS... SCRIPT`; timed when the script
#                measures frame gaps (fw_timed_if_gaps).
function(fw_e2e_scripts)
  cmake_parse_arguments(PARSE_ARGV 0 E "SKIPPABLE" "PREFIX;SCRIPTS;TIMEOUT;RUNNER" "ARGS")
  set(skip)
  if(E_SKIPPABLE)
    set(skip SKIPPABLE)
  endif()
  file(GLOB scripts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${E_SCRIPTS})
  foreach(script ${scripts})
    get_filename_component(name ${script} NAME_WE)
    fw_e2e_test(NAME ${E_PREFIX}${name} TIMEOUT ${E_TIMEOUT} RUNNER ${E_RUNNER} ${skip} ARGS ${E_ARGS} ${script})
    fw_timed_if_gaps(${E_PREFIX}${name} ${script})
  endforeach()
endfunction()
