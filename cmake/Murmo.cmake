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
  set_tests_properties(${name} PROPERTIES TIMEOUT ${MT_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${MT_ENV}")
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
