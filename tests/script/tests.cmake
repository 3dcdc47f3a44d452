# Oracle suite: the scripts in oracle/ run on fwlua and on lua5.4 with their
# outputs compared, and again under random time slices.
if(TARGET fwlua)
  add_test(NAME script_oracle
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/script/oracle/run_oracle.sh $<TARGET_FILE:fwlua>
                   ${CMAKE_SOURCE_DIR}/tests/script/oracle)
  set_tests_properties(script_oracle PROPERTIES TIMEOUT 300)
endif()
