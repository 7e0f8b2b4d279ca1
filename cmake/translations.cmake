# The program's own texts in other languages: po/<lang>.po compiled into
# <build>/locale/<lang>/LC_MESSAGES/palomire.mo (where the program finds them beside itself in a
# build folder) and installed into share/locale. po/palomire.pot is the template; the test
# translations_current checks that it holds every text of the sources and that every catalogue
# covers it.
find_program(PALOMIRE_MSGFMT msgfmt REQUIRED)
file(GLOB _catalogues CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/po/*.po)
set(_compiled)
foreach(_po IN LISTS _catalogues)
  get_filename_component(_lang ${_po} NAME_WE)
  set(_mo ${CMAKE_BINARY_DIR}/locale/${_lang}/LC_MESSAGES/palomire.mo)
  add_custom_command(OUTPUT ${_mo}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/locale/${_lang}/LC_MESSAGES
                     COMMAND ${PALOMIRE_MSGFMT} --check -o ${_mo} ${_po}
                     DEPENDS ${_po}
                     COMMENT "Compiling the ${_lang} translations")
  list(APPEND _compiled ${_mo})
  install(FILES ${_mo} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${_lang}/LC_MESSAGES)
endforeach()
add_custom_target(palomire_translations ALL DEPENDS ${_compiled})

if(PALOMIRE_BUILD_TESTS)
  add_test(NAME translations_current
           COMMAND ${CMAKE_SOURCE_DIR}/po/update-template.sh --check ${CMAKE_BINARY_DIR}/po-check)
  set_tests_properties(translations_current PROPERTIES LABELS unit)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/po-check)
endif()
