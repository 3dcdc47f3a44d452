# End-to-end: typed-array operators run by the program on the stand-in system.
if(TARGET fernwick)
  file(GLOB FW_UD_E2E CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/userdata/e2e/*.lua)
  foreach(script ${FW_UD_E2E})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME e2e_ud_${name}
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/kernel/e2e_run.sh $<TARGET_FILE:fernwick> ${script})
    set_tests_properties(e2e_ud_${name} PROPERTIES TIMEOUT 120)
  endforeach()
endif()
