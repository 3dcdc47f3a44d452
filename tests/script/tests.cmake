# Oracle suite: the scripts in oracle/ run on fwlua and on lua5.4 with their
# outputs compared, and again under random time slices.
if(TARGET fwlua)
  add_test(NAME script_oracle
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/script/oracle/run_oracle.sh $<TARGET_FILE:fwlua>
                   ${CMAKE_SOURCE_DIR}/tests/script/oracle)
  set_tests_properties(script_oracle PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  # Library edge cases with the stock outputs, checked by the script itself.
  add_test(NAME script_stock_cases COMMAND $<TARGET_FILE:fwlua> ${CMAKE_SOURCE_DIR}/tests/script/stock_cases.lua)
  set_tests_properties(script_stock_cases PROPERTIES TIMEOUT 60)
  # Out of memory in sliced runs: the report comes out, no abort.
  add_test(NAME script_fwlua_oom COMMAND bash ${CMAKE_SOURCE_DIR}/tests/script/fwlua_oom.sh $<TARGET_FILE:fwlua>)
  set_tests_properties(script_fwlua_oom PROPERTIES TIMEOUT 300)
endif()

# Fuzz target of the compiler and a budgeted run of what it compiles. With
# clang and -DFW_FUZZ=ON a libFuzzer program (tests/script/fuzz.sh runs it for
# a while); otherwise the storage replay driver runs it over the committed
# corpus plus seeded mutations, as a plain test. The oracle and runtime
# scripts are seeds too, read from where they live.
option(FW_FUZZ "Build the fuzz targets with libFuzzer (clang only)" OFF)
set(fw_script_fuzz_dir ${CMAKE_SOURCE_DIR}/tests/script/fuzz)
set(fw_script_fuzz_seeds ${CMAKE_SOURCE_DIR}/tests/script/oracle ${CMAKE_SOURCE_DIR}/tests/script/rt_scripts)
if(FW_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_executable(script_fuzz_chunk ${fw_script_fuzz_dir}/fuzz_chunk.cpp)
  target_compile_options(script_fuzz_chunk PRIVATE -fsanitize=fuzzer)
  target_link_options(script_fuzz_chunk PRIVATE -fsanitize=fuzzer)
  target_link_libraries(script_fuzz_chunk PRIVATE fw_script fw_base)
  add_test(NAME script_fuzz_chunk COMMAND script_fuzz_chunk -runs=3000 -seed=1 -timeout=20
           ${fw_script_fuzz_dir}/corpus/fuzz_chunk ${fw_script_fuzz_seeds})
else()
  add_executable(script_fuzz_chunk ${fw_script_fuzz_dir}/fuzz_chunk.cpp ${CMAKE_SOURCE_DIR}/tests/storage/fuzz/replay_main.cpp)
  target_link_libraries(script_fuzz_chunk PRIVATE fw_all)
  add_test(NAME script_fuzz_chunk COMMAND script_fuzz_chunk -runs=1500 ${fw_script_fuzz_dir}/corpus/fuzz_chunk
           ${fw_script_fuzz_seeds})
endif()
set_tests_properties(script_fuzz_chunk PROPERTIES TIMEOUT 300)
