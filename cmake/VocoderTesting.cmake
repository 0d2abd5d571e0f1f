# The two ways a test is registered, both with a timeout, so that no test is
# built and forgotten and none can hang the test command (ctest's own default
# is 25 minutes; scripts/check_test_timeouts.cmake checks that every test
# has one).
#
#   vocoder_test(name [TIMEOUT seconds] [LABEL label] [RESOURCE_LOCK name]
#                [LINK library...] [DEFINITIONS NAME=value...]
#                [ENVIRONMENT VAR=value...] [DEPENDS target...] source...)
# Builds a GoogleTest program from the sources and registers each of its
# cases.  It links the test-support library (tests/support), GoogleTest's
# main and what LINK names: the libraries under test, nothing more.
# VOCODER_EXECUTABLE (the program) and TEST_SOURCE_DIR (the test's folder)
# are always defined; DEFINITIONS adds more.
#
#   vocoder_script_test(name [TIMEOUT seconds] [LABEL label]
#                       [SKIP_RETURN_CODE code] [RESOURCE_LOCK name]
#                       [ENVIRONMENT VAR=value...] COMMAND command arg...)
# Registers a command (a script, a checker program) as one test.  Tests
# that share a RESOURCE_LOCK never run at the same time (those that run
# cmake --install share the files it generates in the build tree; those
# that start a JACK server of their own fail when two start at once).
#
# TIMEOUT defaults to 30 s a case, four times the slowest case under
# AddressSanitizer (about 7 s; 1 s in Release).  LABEL lets ctest -L pick the
# cases; "threads" also puts a program into the target threaded_tests, which
# the ThreadSanitizer stage builds.
find_package(GTest REQUIRED)
include(GoogleTest)

add_custom_target(threaded_tests)

set(VOCODER_DEFAULT_TEST_TIMEOUT 30)

function(vocoder_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;LABEL;RESOURCE_LOCK"
                        "LINK;DEFINITIONS;ENVIRONMENT;DEPENDS")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT ${VOCODER_DEFAULT_TEST_TIMEOUT})
  endif()
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${arg_LINK} vocoder_test_support GTest::gtest
                                        GTest::gtest_main project_warnings)
  target_compile_definitions(${name} PRIVATE
    VOCODER_EXECUTABLE="$<TARGET_FILE:vocoder>"
    TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}" ${arg_DEFINITIONS})
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  set(properties TIMEOUT ${arg_TIMEOUT})
  if(arg_LABEL)
    list(APPEND properties LABELS ${arg_LABEL})
  endif()
  if(arg_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
  if(arg_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${arg_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  if(arg_LABEL STREQUAL "threads")
    add_dependencies(threaded_tests ${name})
  endif()
endfunction()

function(vocoder_script_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;LABEL;SKIP_RETURN_CODE;RESOURCE_LOCK"
                        "ENVIRONMENT;COMMAND")
  if(NOT arg_COMMAND)
    message(FATAL_ERROR "vocoder_script_test(${name}): no COMMAND")
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT ${VOCODER_DEFAULT_TEST_TIMEOUT})
  endif()
  add_test(NAME ${name} COMMAND ${arg_COMMAND})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
  if(arg_LABEL)
    set_tests_properties(${name} PROPERTIES LABELS ${arg_LABEL})
  endif()
  if(arg_SKIP_RETURN_CODE)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${arg_SKIP_RETURN_CODE})
  endif()
  if(arg_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
  if(arg_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${arg_RESOURCE_LOCK})
  endif()
endfunction()
