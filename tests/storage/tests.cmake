# Fuzz targets of the storage decoders. With clang and -DFW_FUZZ=ON they are
# libFuzzer programs (tests/storage/fuzz.sh runs them for a while); otherwise
# a replay driver runs each over its committed corpus plus seeded mutations,
# as a plain test.
option(FW_FUZZ "Build the fuzz targets with libFuzzer (clang only)" OFF)
set(fw_storage_fuzz_dir ${CMAKE_SOURCE_DIR}/tests/storage/fuzz)
file(GLOB fw_storage_fuzzers CONFIGURE_DEPENDS ${fw_storage_fuzz_dir}/fuzz_*.cpp)
foreach(src ${fw_storage_fuzzers})
  get_filename_component(name ${src} NAME_WE)
  set(corpus ${fw_storage_fuzz_dir}/corpus/${name})
  if(FW_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(storage_${name} ${src})
    target_compile_options(storage_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(storage_${name} PRIVATE -fsanitize=fuzzer)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-artifacts)
    add_test(NAME storage_${name} COMMAND storage_${name} -runs=20000 -seed=1
             -artifact_prefix=${CMAKE_BINARY_DIR}/fuzz-artifacts/ ${corpus}
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    # Storage reaches the host paths, the label printer and the image codecs.
    target_link_libraries(storage_${name} PRIVATE fw_all)
  else()
    add_executable(storage_${name} ${src} ${fw_storage_fuzz_dir}/replay_main.cpp)
    # The cartridge target works on the whole file table per input: fewer rounds.
    set(rounds 2000)
    if(name STREQUAL "fuzz_rom")
      set(rounds 500)
    endif()
    add_test(NAME storage_${name} COMMAND storage_${name} -runs=${rounds} ${corpus})
    target_link_libraries(storage_${name} PRIVATE fw_all)
  endif()
  set_tests_properties(storage_${name} PROPERTIES TIMEOUT 300)
endforeach()

# End-to-end runs of scripts that use the file bindings (first scripts of a
# chain only; "-- then:" scripts run from them).
include(${CMAKE_SOURCE_DIR}/tests/support/e2e_tests.cmake)
if(TARGET fernwick)
  file(GLOB fw_storage_e2e CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/storage/e2e/*.lua)
  foreach(script ${fw_storage_e2e})
    get_filename_component(name ${script} NAME_WE)
    if(name MATCHES "_after$")
      continue()
    endif()
    add_test(NAME e2e_storage_${name}
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/storage/e2e_run.sh $<TARGET_FILE:fernwick> ${script})
    set_tests_properties(e2e_storage_${name} PROPERTIES TIMEOUT 180)
    fw_timed_if_gaps(e2e_storage_${name} ${script})
  endforeach()
  # Crashes, a full disk and files changed or damaged behind the machine's back.
  add_test(NAME e2e_storage_durability
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/storage/durability_e2e.sh $<TARGET_FILE:fernwick>)
  set_tests_properties(e2e_storage_durability PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  # The bounds of a run, lowered so that the test reaches them quickly.
  set_tests_properties(e2e_storage_bounds PROPERTIES ENVIRONMENT
    "FERNWICK_RAM_DISK_MAX=33554432;FERNWICK_HOST_WRITE_MAX=67108864;FERNWICK_LOG_MAX=65536")
endif()

# The libFuzzer build of the targets above links and runs (what fuzz.sh
# needs), checked from the ordinary build only (the sanitizer builds would
# repeat the same clang build); skipped without clang unless CI is set. It
# compiles the floors the targets link with every core, alone: beside other
# tests it would only slow them and itself.
if(NOT FW_FUZZ AND NOT FW_SANITIZE AND NOT FW_SANITIZE_THREAD)
  add_test(NAME storage_fuzz_build
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/storage/fuzz_build_check.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(storage_fuzz_build PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE LABELS build)
endif()
