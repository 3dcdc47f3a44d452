# Script-level runs of the system API through the program itself: one script
# each, with a private HOME and desktop folder (see e2e_run.sh, a superset of
# the kernel's runner).
if(TARGET fernwick)
  file(GLOB FW_API_E2E CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/api/e2e/*.lua)
  foreach(script ${FW_API_E2E})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME api_e2e_${name}
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/api/e2e_run.sh $<TARGET_FILE:fernwick> ${script})
    set_tests_properties(api_e2e_${name} PROPERTIES TIMEOUT 300)
  endforeach()
endif()
