# A person's runs on the bundled system that one run alone cannot show: two
# runs compared, standard error apart, a system of the test's own.
if(TARGET fernwick AND TARGET sysrom_build AND TARGET sysrom)
  add_test(NAME e2e_startup
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/program/startup_e2e.sh $<TARGET_FILE:fernwick>
                   $<TARGET_FILE:sysrom_build>)
  set_tests_properties(e2e_startup PROPERTIES TIMEOUT 300)
endif()
