# Test executables whose cases run in-process against the simulated controller.
#
#   eve_add_sim_gtest(<target> [ENV NAME=VALUE ...])
#
# links <target> with the simulator's test API and a GoogleTest main that re-executes the test
# process with the device shim preloaded (after the sanitizer runtime in a sanitizer build), so
# that listing and running the cases both happen under the shim. ENV entries become the
# environment the shim starts from (the same variables evesim sets). Every case runs in a process
# of its own, so the product's process-wide instances start fresh in each.
set(EVESIM_SHIM_PATH ${CMAKE_BINARY_DIR}/lib/libevesim_shim.so)
set(EVESIM_PRELOAD ${EVESIM_SHIM_PATH})
if(EVE_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE EVESIM_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(EVESIM_PRELOAD "${EVESIM_ASAN_RUNTIME}:${EVESIM_SHIM_PATH}")
endif()

function(eve_add_sim_gtest target)
  cmake_parse_arguments(ARG "" "" "ENV" ${ARGN})
  list(JOIN ARG_ENV "\\n" env_text)
  target_link_libraries(${target} PRIVATE evesim_gtest_main evesim_testapi GTest::gtest)
  target_compile_definitions(${target} PRIVATE "EVESIM_TEST_ENV=\"${env_text}\"")
  add_dependencies(${target} evesim_shim)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# Plain GoogleTest executables (no simulator).
function(eve_add_gtest target)
  target_link_libraries(${target} PRIVATE GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()
