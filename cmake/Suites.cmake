# q_sources(VAR DIR): the .cpp files of DIR (not its tests/ folder).
function(q_sources var dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(${var} ${srcs} PARENT_SCOPE)
endfunction()

# q_test_suite(NAME DIR dir LIBS libs... [TSAN]): one test program from DIR/tests/*.cpp,
# each test case registered with CTest. TSAN marks the suite for the ThreadSanitizer run.
function(q_test_suite name)
  cmake_parse_arguments(A "TSAN" "DIR" "LIBS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/tests/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_LIBS} testkit GTest::gtest GTest::gtest_main pthread)
  # Tests find the source tree (fixture scripts) through this definition and the
  # build's programs beside their own executable (bin/).
  target_compile_definitions(${name} PRIVATE QUENDA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(label unit)
  if(A_TSAN)
    set(label tsan)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${label} TIMEOUT 600)
endfunction()
