# Our own targets build with warnings as errors; third-party code does not.
function(pallix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  if(PALLIX_THREAD_SAFETY)
    target_compile_options(${target} PRIVATE ${PALLIX_THREAD_SAFETY_FLAGS})
  endif()
endfunction()

# The longest one test may run before CTest ends it as failed: a fault that
# hangs fails its own test instead of holding up the run. The sanitizers slow a
# run several times over.
if(PALLIX_SANITIZE)
  set(PALLIX_TEST_TIMEOUT 900)
else()
  set(PALLIX_TEST_TIMEOUT 300)
endif()

# pallix_discover_tests(TARGET [ENVIRONMENT var=value])
# Every test of a GoogleTest binary as a CTest test of its own, each bounded in
# time, as is the listing of them at build time.
function(pallix_discover_tests target)
  cmake_parse_arguments(D "" "" "ENVIRONMENT" ${ARGN})
  set(properties TIMEOUT ${PALLIX_TEST_TIMEOUT})
  if(D_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${D_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# Headers are included by their path from the top of the tree
# ("platform/desktop.h", "service/tools/tree.h"), but no target gets the top
# of the tree as an include folder: that would let any source include any
# header. Each target sees header views instead, folders under the build tree
# holding links to the headers it may include, so an include outside them
# fails to compile (VIEW is the folder's path with "_" for "/": service_tools):
#   layers/VIEW-own      every header of the folder (its own sources and tests)
#   layers/VIEW-api      the headers the layer above may include
#   layers/VIEW-testing  the folder's testing/ headers (its testing library)
#                        and the few headers of the folder they hand out
set(PALLIX_LAYERS ${CMAKE_BINARY_DIR}/layers)

# The calling folder's path from the top of the tree (FOLDER) and the name of
# its views (VIEW).
macro(pallix_folder_names folder view)
  file(RELATIVE_PATH ${folder} ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" ${view} ${${folder}})
endmacro()

# pallix_header_view(VIEW FOLDER header...)
# Makes the view VIEW (a folder under layers/) with links FOLDER/header to the
# named headers of FOLDER (a path from the top of the tree; header paths
# relative to FOLDER), dropping what an earlier configure left there.
function(pallix_header_view view folder)
  set(dir ${PALLIX_LAYERS}/${view}/${folder})
  file(REMOVE_RECURSE ${PALLIX_LAYERS}/${view})
  file(MAKE_DIRECTORY ${dir})
  foreach(header ${ARGN})
    get_filename_component(sub ${dir}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${sub})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder}/${header} ${dir}/${header} SYMBOLIC)
  endforeach()
endfunction()

# The headers directly in the calling folder (not in its subfolders), by name.
function(pallix_folder_headers out subfolder)
  set(base ${CMAKE_CURRENT_SOURCE_DIR})
  if(subfolder)
    set(base ${base}/${subfolder})
  endif()
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${base}/*.h)
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

# pallix_unit(NAME [API header... | API ALL] [EXCLUDE file...] [DEPS target...]
#             [PUBLIC_DEPS target...] [TEST_DEPS target...] [TESTING_EXPORTS header...])
# One static library of every *.cc in the calling folder except tests
# (*_test.cc), fuzz targets (*_fuzz.cc) and the files named in EXCLUDE, plus one
# GoogleTest binary NAME_tests of the folder's *_test.cc files.
# The library and its tests see every header of the folder; what links the
# library sees only the headers named by API (ALL: every one). DEPS are linked
# privately; PUBLIC_DEPS are what the API headers themselves include.
# A testing/ subfolder becomes the library NAME_testing (see pallix_testing),
# handing out the headers TESTING_EXPORTS too.
function(pallix_unit name)
  cmake_parse_arguments(U "" "" "API;EXCLUDE;DEPS;PUBLIC_DEPS;TEST_DEPS;TESTING_EXPORTS" ${ARGN})
  pallix_folder_names(folder view)
  pallix_folder_headers(own "")
  if(U_API STREQUAL "ALL")
    set(U_API ${own})
  endif()
  pallix_header_view(${view}-own ${folder} ${own})
  pallix_header_view(${view}-api ${folder} ${U_API})

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  file(GLOB fuzz CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cc)
  list(REMOVE_ITEM sources ${tests} ${fuzz} "")
  foreach(ex ${U_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PRIVATE ${PALLIX_LAYERS}/${view}-own
                             INTERFACE ${PALLIX_LAYERS}/${view}-api)
  target_link_libraries(${name} PUBLIC ${U_PUBLIC_DEPS} PRIVATE ${U_DEPS} Threads::Threads)
  pallix_warnings(${name})

  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/testing)
    pallix_testing(${name}_testing DEPS ${name} ${U_TEST_DEPS} EXPORTS ${U_TESTING_EXPORTS})
    list(APPEND U_TEST_DEPS ${name}_testing)
  endif()
  if(tests)
    add_executable(${name}_tests ${tests})
    target_include_directories(${name}_tests PRIVATE ${PALLIX_LAYERS}/${view}-own)
    target_link_libraries(${name}_tests PRIVATE ${name} ${U_DEPS} ${U_PUBLIC_DEPS} ${U_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    pallix_warnings(${name}_tests)
    pallix_discover_tests(${name}_tests ENVIRONMENT "PALLIX_BUILD_DIR=${CMAKE_BINARY_DIR}")
  endif()
endfunction()

# pallix_testing(NAME [DEPS target...] [EXPORTS header...])
# The test support of the calling folder's layer, kept apart from its product
# library: the headers and sources of FOLDER/testing/ (fakes, fixtures), seen
# as "FOLDER/testing/x.h" by the tests of this layer and of the layers above,
# with the folder's headers named by EXPORTS (those the support's headers
# include). The support's own sources see the folder's every header.
function(pallix_testing name)
  cmake_parse_arguments(T "" "" "DEPS;EXPORTS" ${ARGN})
  pallix_folder_names(folder view)
  pallix_folder_headers(headers testing)
  list(APPEND headers ${T_EXPORTS})
  pallix_header_view(${view}-testing ${folder} ${headers})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testing/*.cc)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PRIVATE ${PALLIX_LAYERS}/${view}-own
                               PUBLIC ${PALLIX_LAYERS}/${view}-testing)
    target_link_libraries(${name} PUBLIC ${T_DEPS} GTest::gtest)
    pallix_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PALLIX_LAYERS}/${view}-testing)
    target_link_libraries(${name} INTERFACE ${T_DEPS})
  endif()
endfunction()
