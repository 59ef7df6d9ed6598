# Our own targets build with warnings as errors; third-party code does not.
function(pallix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  if(PALLIX_THREAD_SAFETY)
    target_compile_options(${target} PRIVATE ${PALLIX_THREAD_SAFETY_FLAGS})
  endif()
endfunction()

# pallix_unit(NAME [EXCLUDE file...] [DEPS target...])
# One static library of every *.cc in the calling folder except tests
# (*_test.cc), fuzz targets (*_fuzz.cc) and the files named in EXCLUDE, plus one
# GoogleTest binary NAME_tests of the folder's *_test.cc files.
function(pallix_unit name)
  cmake_parse_arguments(U "" "" "EXCLUDE;DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  file(GLOB fuzz CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cc)
  list(REMOVE_ITEM sources ${tests} ${fuzz} "")
  foreach(ex ${U_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${U_DEPS} Threads::Threads)
    pallix_warnings(${name})
  else()
    # A folder of headers only (or not written yet).
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${U_DEPS} Threads::Threads)
  endif()
  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${U_TEST_DEPS} GTest::gmock GTest::gtest_main)
    pallix_warnings(${name}_tests)
    gtest_discover_tests(${name}_tests
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "PALLIX_BUILD_DIR=${CMAKE_BINARY_DIR}")
  endif()
endfunction()
