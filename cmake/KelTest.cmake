# kel_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS l])
# Adds a GoogleTest executable and registers each of its tests with CTest.
# Its main (tests/TestMain.cpp) sets KEL_SOURCE_DIR and KEL_BUILD_DIR.
find_package(GTest REQUIRED)
include(GoogleTest)

# Under the sanitizers a test that runs the stock interpreters must preload
# the sanitizer runtimes, since lua5.1 and luajit are not instrumented.
set(KEL_INTERPRETER_ENV "")
if(KEL_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE _asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                  OUTPUT_VARIABLE _ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(KEL_INTERPRETER_ENV "LD_PRELOAD=${_asan}:${_ubsan}")
endif()

# The stock interpreters that tests run scripts under; empty when one is not
# installed (the tests that need it then skip with a message).
find_program(KEL_LUA51_PROGRAM NAMES lua5.1)
find_program(KEL_LUAJIT_PROGRAM NAMES luajit)
foreach(_program KEL_LUA51_PROGRAM KEL_LUAJIT_PROGRAM)
  if(NOT ${_program})
    set(${_program} "")
  endif()
endforeach()

function(kel_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/TestMain.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    KEL_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KEL_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}")
  set(_props "")
  if(T_LABELS)
    set(_props PROPERTIES LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    ${_props}
    DISCOVERY_TIMEOUT 60)
endfunction()
