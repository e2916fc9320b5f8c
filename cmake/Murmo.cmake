# Shared build helpers. Each library folder owns its sources: new files are
# picked up by the glob, so adding a class never means editing another folder.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

set(MURMO_INCLUDE_ROOTS ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/app)

# murmo_library(<target> [RECURSE] [DEPS <targets...>] [RESOURCES <files...>])
# A static library of every .cpp/.h in the calling folder (and, with RECURSE,
# its subfolders). Every library sees src/ and src/app/ as include roots, so an
# include always names the folder it comes from ("settings/settingsstore.h").
function(murmo_library target)
  cmake_parse_arguments(ML "RECURSE" "" "DEPS;RESOURCES" ${ARGN})
  set(_globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(ML_RECURSE)
    file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${_globs})
  else()
    file(GLOB _sources CONFIGURE_DEPENDS ${_globs})
  endif()
  set(_cpp ${_sources})
  list(FILTER _cpp INCLUDE REGEX "\\.cpp$")
  if(_cpp)
    add_library(${target} STATIC ${_sources} ${ML_RESOURCES})
    target_include_directories(${target} PUBLIC ${MURMO_INCLUDE_ROOTS})
    target_link_libraries(${target} PUBLIC ${ML_DEPS})
  else()
    # A folder with headers only still gives a target to link.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${MURMO_INCLUDE_ROOTS})
    target_link_libraries(${target} INTERFACE ${ML_DEPS})
  endif()
endfunction()

# murmo_test_time_limit(<test> <seconds>)
# How long a registered test may run before ctest ends it; call it after the
# test's ENVIRONMENT is set. Qt Test's own watchdog (QTEST_FUNCTION_TIMEOUT,
# 5 minutes by default) is set from the same figure: in Qt 6.4 it is not
# reset between the rows of a data-driven function, nor between functions
# that follow each other without a pause, so it bounds the whole run, and on
# a loaded machine it aborted runs well inside their time-out (a Studio
# layout run after 300 s of its 600). Set a little under, it still names the
# function and dumps the stacks of a run that hangs before ctest kills it.
function(murmo_test_time_limit name seconds)
  math(EXPR watchdog_ms "(${seconds} - 10) * 1000")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${seconds})
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=${watchdog_ms}")
endfunction()

# murmo_test(<name> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>] [LABELS <labels...>] [TIMEOUT <s>])
# One Qt Test executable registered with CTest. GUI-free by default: the
# offscreen platform lets widget tests run without an X server.
function(murmo_test name)
  cmake_parse_arguments(MT "" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${MT_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${MT_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE
      MURMO_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
      MURMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT MT_TIMEOUT)
    set(MT_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${MT_ENV}")
  murmo_test_time_limit(${name} ${MT_TIMEOUT})
  if(MT_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${MT_LABELS}")
  endif()
endfunction()

# Adds every immediate subfolder of the calling folder that has a CMakeLists.txt.
function(murmo_add_subfolders)
  file(GLOB _children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_child ${_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endfunction()
