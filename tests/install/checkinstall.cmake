# cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch folder> -P checkinstall.cmake
# Installs into a staging folder (DESTDIR) under a prefix of its own and
# checks the files, the menu entry and the icon.

set(prefix /opt/murmo-install-check)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${WORK_DIR} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

set(root ${WORK_DIR}${prefix})
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
list(SORT installed)
set(expected
    ${prefix}/bin/murmo
    ${prefix}/libexec/murmo/murmo-launcher
    ${prefix}/share/applications/murmo.desktop
    ${prefix}/share/icons/hicolor/256x256/apps/murmo.png
    ${prefix}/share/icons/hicolor/scalable/apps/murmo.svg)
foreach(path IN LISTS expected)
  string(REGEX REPLACE "^/" "" path_in_stage ${path})
  list(APPEND expected_in_stage ${path_in_stage})
endforeach()
if(NOT installed STREQUAL expected_in_stage)
  message(FATAL_ERROR "installed files differ.\n  expected: ${expected_in_stage}\n  installed: ${installed}")
endif()

# The programs executable and installed stripped: no symbol table, no debug
# information.
find_program(READELF readelf REQUIRED)
foreach(program bin/murmo libexec/murmo/murmo-launcher)
  execute_process(COMMAND test -x ${root}/${program} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} is not executable")
  endif()
  execute_process(COMMAND ${READELF} -S -W ${root}/${program} RESULT_VARIABLE status OUTPUT_VARIABLE sections)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf cannot read ${program}")
  endif()
  if(sections MATCHES "\\.(symtab|debug_info) ")
    message(FATAL_ERROR "${program} is installed with its symbols or debug information")
  endif()
endforeach()

# murmo runs whisper-cli through the launcher, which it looks for beside
# itself: the path it holds (a Qt string literal, in UTF-16) leads from bin/
# to the installed launcher.
file(STRINGS ${root}/bin/murmo paths ENCODING UTF-16LE REGEX "murmo/murmo-launcher$")
set(found FALSE)
foreach(path IN LISTS paths)
  get_filename_component(resolved ${root}/bin/${path} ABSOLUTE)
  if(resolved STREQUAL "${root}/libexec/murmo/murmo-launcher")
    set(found TRUE)
  endif()
endforeach()
if(NOT found)
  message(FATAL_ERROR "bin/murmo does not look for its launcher where it is installed (it holds: ${paths})")
endif()
# Hooks for tests stay in the test builds: the installed program reads no
# variable of theirs (MURMO_TEST_...), whichever way it names one.
foreach(encoding UTF-8 UTF-16LE)
  file(STRINGS ${root}/bin/murmo hooks ENCODING ${encoding} REGEX "MURMO_TEST_")
  if(hooks)
    message(FATAL_ERROR "bin/murmo reads variables meant for tests: ${hooks}")
  endif()
endforeach()
# The installed launcher runs a program, says how it ended on the descriptor
# it is given, and ends as the program ended.
execute_process(COMMAND ${root}/libexec/murmo/murmo-launcher 2 /bin/sh -c "exit 7" RESULT_VARIABLE status
                ERROR_VARIABLE reported)
if(NOT status EQUAL 7 OR NOT reported STREQUAL "exit 7\n")
  message(FATAL_ERROR "the installed launcher ended with ${status} and said '${reported}' for a program that exited with 7")
endif()

file(READ ${root}/share/applications/murmo.desktop entry)
foreach(line "Name=Murmo" "Exec=${prefix}/bin/murmo" "Icon=murmo" "Categories=Utility;Accessibility;"
             "StartupWMClass=Murmo" "Type=Application")
  string(FIND "${entry}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "murmo.desktop lacks the line '${line}':\n${entry}")
  endif()
endforeach()

find_program(VALIDATE desktop-file-validate REQUIRED)
execute_process(COMMAND ${VALIDATE} ${root}/share/applications/murmo.desktop
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
# Hints count too: two main categories, for one, would list Murmo twice in
# some menus.
if(NOT status EQUAL 0 OR output MATCHES "(error|warning|hint):")
  message(FATAL_ERROR "desktop-file-validate does not accept murmo.desktop:\n${output}")
endif()

file(READ ${root}/share/icons/hicolor/256x256/apps/murmo.png header LIMIT 24 HEX)
# PNG signature, then the IHDR width and height: 256 × 256.
if(NOT header MATCHES "^89504e470d0a1a0a0000000d4948445200000100" OR NOT header MATCHES "00000100$")
  message(FATAL_ERROR "murmo.png is not a 256 x 256 PNG (header ${header})")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
