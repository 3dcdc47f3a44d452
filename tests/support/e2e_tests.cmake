# Registration of the end-to-end tests: a runner script under tests/, given
# the program and what else it needs. The folders' tests.cmake include this.
include_guard(GLOBAL)

# fw_e2e_test(NAME name TIMEOUT seconds RUNNER tests/...sh [SKIPPABLE]
#             [ARGS args...]): the test `bash RUNNER ARGS...`. SKIPPABLE: the
#             runner's status 77 (a tool it needs, such as xvfb-run, is
#             missing) counts as skipped.
function(fw_e2e_test)
  cmake_parse_arguments(PARSE_ARGV 0 E "SKIPPABLE" "NAME;TIMEOUT;RUNNER" "ARGS")
  add_test(NAME ${E_NAME} COMMAND bash ${CMAKE_SOURCE_DIR}/${E_RUNNER} ${E_ARGS})
  set_tests_properties(${E_NAME} PROPERTIES TIMEOUT ${E_TIMEOUT})
  if(E_SKIPPABLE)
    set_tests_properties(${E_NAME} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endfunction()

# fw_e2e_scripts(PREFIX prefix SCRIPTS tests/.../*.lua TIMEOUT seconds
#                RUNNER tests/...sh [SKIPPABLE] [ARGS args...]): a test for each
#                script, named prefix + the script's name, run as
#                `bash RUNNER ARGS... SCRIPT`.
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
  endforeach()
endfunction()
