# The executable's resources: the application icon (group 32512, the six PNG images of
# icons/icon.ico: 16, 24, 32, 48, 64 and 256 pixels), the version record and the manifest.
set(PALOMIRE_ICON_ICO ${CMAKE_SOURCE_DIR}/icons/icon.ico)
if(NOT EXISTS ${PALOMIRE_ICON_ICO})
  message(FATAL_ERROR "${PALOMIRE_ICON_ICO} is missing: it is drawn by tools/icongen")
endif()
set(PALOMIRE_MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/palomire.manifest)
set(PALOMIRE_RC_TEMPLATE ${CMAKE_CURRENT_SOURCE_DIR}/palomire.rc.in)

# The resource script for a program of version VERSION (major.minor.patch) in OUT_FILE.
function(palomire_win32_resources out_file version)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)")
    message(FATAL_ERROR "the version ${version} does not start with major.minor.patch")
  endif()
  set(PALOMIRE_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
  set(PALOMIRE_VERSION_TEXT "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
  configure_file(${PALOMIRE_RC_TEMPLATE} ${out_file} @ONLY)
  set_source_files_properties(${out_file} PROPERTIES
                              OBJECT_DEPENDS "${PALOMIRE_ICON_ICO};${PALOMIRE_MANIFEST}")
endfunction()

set(PALOMIRE_RESOURCE_RC ${CMAKE_BINARY_DIR}/generated/palomire.rc)
palomire_win32_resources(${PALOMIRE_RESOURCE_RC} ${PALOMIRE_VERSION})
