# The executable's resources: the application icon (group 32512, the six PNG images of
# icons/icon.ico: 16, 24, 32, 48, 64 and 256 pixels), the version record and the manifest.
set(PALOMIRE_ICON_ICO ${CMAKE_SOURCE_DIR}/icons/icon.ico)
if(NOT EXISTS ${PALOMIRE_ICON_ICO})
  message(FATAL_ERROR "${PALOMIRE_ICON_ICO} is missing: it is drawn by tools/icongen")
endif()
set(PALOMIRE_MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/palomire.manifest)
set(PALOMIRE_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(PALOMIRE_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
set(PALOMIRE_RESOURCE_RC ${CMAKE_BINARY_DIR}/generated/palomire.rc)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/palomire.rc.in ${PALOMIRE_RESOURCE_RC} @ONLY)
set_source_files_properties(${PALOMIRE_RESOURCE_RC} PROPERTIES
                            OBJECT_DEPENDS "${PALOMIRE_ICON_ICO};${PALOMIRE_MANIFEST}")
