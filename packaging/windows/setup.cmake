# The setup program of the Windows build (palomire.nsi), made by the release step's `setup`
# command (tools/release/release.py: strip, makensis; a release adds the Authenticode signatures).
# Without makensis the build says so and makes no setup program (scripts/setup installs nsis).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(PALOMIRE_MAKENSIS makensis)
find_program(PALOMIRE_MINGW_STRIP x86_64-w64-mingw32-strip)
if(PALOMIRE_MAKENSIS AND PALOMIRE_MINGW_STRIP)
  set(PALOMIRE_HAVE_SETUP ON)
else()
  set(PALOMIRE_HAVE_SETUP OFF)
  message(STATUS "makensis or x86_64-w64-mingw32-strip not found: no setup program is made")
endif()

# palomire_add_setup(TARGET OUT <file> PROGRAM <exe target> LOADER <dll> [ALL] [WAIT_SECONDS <n>])
# makes OUT from the program target's file and the loader DLL. The setup announces the version the
# program was built with (the target's PALOMIRE_VERSION, its build setting: cmake/settings.cmake).
function(palomire_add_setup target)
  cmake_parse_arguments(S "ALL" "OUT;PROGRAM;LOADER;WAIT_SECONDS" "" ${ARGN})
  set(_wait)
  if(S_WAIT_SECONDS)
    set(_wait --wait-seconds ${S_WAIT_SECONDS})
  endif()
  if(NOT PALOMIRE_HAVE_SETUP)
    return()
  endif()
  set(_release ${CMAKE_SOURCE_DIR}/tools/release/release.py)
  add_custom_command(
    OUTPUT ${S_OUT}
    COMMAND ${Python3_EXECUTABLE} ${_release} setup --program $<TARGET_FILE:${S_PROGRAM}>
            --loader ${S_LOADER} --version $<TARGET_PROPERTY:${S_PROGRAM},PALOMIRE_VERSION>
            --out ${S_OUT} ${_wait}
    DEPENDS ${S_PROGRAM} ${S_LOADER} ${_release} ${CMAKE_SOURCE_DIR}/packaging/windows/palomire.nsi
            ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/third_party/font/OFL.txt
            ${CMAKE_SOURCE_DIR}/icons/icon.ico
    COMMENT "The setup program ${S_OUT}"
    VERBATIM)
  set(_all)
  if(S_ALL)
    set(_all ALL)
  endif()
  add_custom_target(${target} ${_all} DEPENDS ${S_OUT})
endfunction()
