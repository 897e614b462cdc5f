# Helpers shared by every folder's CMakeLists.txt.

include(GoogleTest)

set(TAVLO_TEST_FIXTURES ${CMAKE_SOURCE_DIR}/tests/fixtures)

# tavlo_add_gtest(<name> SOURCES a.cpp ... [LIBS lib ...] [TIMEOUT seconds]
#                 [DISPLAYS number ...])
# A GoogleTest program registered with ctest. Tests run from the program folder
# so plug-ins and resources are found as in an installed copy. Each test is
# labelled with its folder under tests/ (ctest -L e2e, -LE e2e).
# Each test of the program may run TIMEOUT seconds: given here, else the
# program's line in cmake/TestTimeouts.cmake, else 300. Each is at least three
# times the program's longest test on a two-core machine (under the
# sanitizers where they run it), so a hang fails within minutes and names
# itself. DISPLAYS: the X display numbers the program's tests start Xvfb on;
# ctest runs no two of its tests at once (a test whose display is taken
# would skip).
include(${CMAKE_CURRENT_LIST_DIR}/TestTimeouts.cmake)
# TAVLO_TESTS_BY_PROGRAM: ctest runs each program's tests in one process (or a
# few, as GoogleTest shards: the program's line in cmake/TestShards.cmake)
# instead of one process a test. A process a test costs its start (large
# under the sanitizers) and every suite-wide fixture again for each test; CI
# sets it. The time-out then holds for each test inside the program
# (tests/support/TestWatchdog.cpp), and a hang names its test.
option(TAVLO_TESTS_BY_PROGRAM "Run each test program's tests in one process (in shards)" OFF)
include(${CMAKE_CURRENT_LIST_DIR}/TestShards.cmake)
function(tavlo_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;DISPLAYS" ${ARGN})
  # One lock name for the program's displays (no two programs share one):
  # a list would not pass through the discovered tests' properties whole.
  set(locks "")
  if(T_DISPLAYS)
    list(JOIN T_DISPLAYS "-" displays)
    set(locks "xdisplay-${displays}")
  endif()
  if(NOT T_TIMEOUT)
    if(DEFINED TAVLO_TIMEOUT_${name})
      set(T_TIMEOUT ${TAVLO_TIMEOUT_${name}})
    else()
      set(T_TIMEOUT 300)
    endif()
  endif()
  # Every test program runs in a home of its own (tests/support/IsolatedHome.cpp).
  add_executable(${name} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/TestWatchdog.cpp
                 ${CMAKE_SOURCE_DIR}/tests/support/IsolatedHome.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    TAVLO_TEST_FIXTURES="${TAVLO_TEST_FIXTURES}"
    TAVLO_PROGRAM_DIR="${TAVLO_PROGRAM_DIR}"
    TAVLO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TAVLO_ARTIFACTS_DIR="${CMAKE_BINARY_DIR}/artifacts"
    TAVLO_TEST_LIMIT_SECONDS=${T_TIMEOUT})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(TAVLO_TESTS_BY_PROGRAM)
    set(shards 1)
    if(DEFINED TAVLO_SHARDS_${name})
      set(shards ${TAVLO_SHARDS_${name}})
    endif()
    math(EXPR last "${shards} - 1")
    foreach(shard RANGE ${last})
      set(test ${name})
      if(shards GREATER 1)
        set(test ${name}/${shard})
      endif()
      add_test(NAME ${test} COMMAND ${name} WORKING_DIRECTORY ${TAVLO_PROGRAM_DIR})
      # The program's own limit only catches what the watchdog cannot (a
      # hang before the first test or after the last).
      set_tests_properties(${test} PROPERTIES
        LABELS ${folder} TIMEOUT 3600
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TAVLO_TEST_TIMEOUT=${T_TIMEOUT};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
      if(locks)
        set_tests_properties(${test} PROPERTIES RESOURCE_LOCK "${locks}")
      endif()
    endforeach()
    return()
  endif()
  set(lock "")
  if(locks)
    set(lock RESOURCE_LOCK ${locks})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${TAVLO_PROGRAM_DIR}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS ${folder} TIMEOUT ${T_TIMEOUT} ${lock})
endfunction()

# tavlo_add_bench(<name> SOURCES a.cpp ... [LIBS lib ...])
function(tavlo_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    TAVLO_TEST_FIXTURES="${TAVLO_TEST_FIXTURES}"
    TAVLO_PROGRAM_DIR="${TAVLO_PROGRAM_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
