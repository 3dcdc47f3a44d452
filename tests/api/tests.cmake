# Script-level runs of the drawing and typed-array bindings through the
# program itself (same runner as the kernel's end-to-end tests).
if(TARGET fernwick)
  file(GLOB FW_API_E2E CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/api/e2e/*.lua)
  foreach(script ${FW_API_E2E})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME api_e2e_${name}
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/kernel/e2e_run.sh $<TARGET_FILE:fernwick> ${script})
    set_tests_properties(api_e2e_${name} PROPERTIES TIMEOUT 300)
  endforeach()
endif()
