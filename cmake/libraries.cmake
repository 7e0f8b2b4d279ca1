# The program's libraries, lowest layer first: one graph for every system built. Each build names
# what its layers link besides one another (the system's or its own copies of the outside
# libraries):
#   palomire_add_libraries(BASE <libs> SERVICES <libs> APP <libs>
#                          [SERVICE_SOURCES_ELSEWHERE <files>])
# SERVICE_SOURCES_ELSEWHERE: sources under src/services that another library of the build holds.
function(palomire_add_libraries)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "BASE;SERVICES;APP;SERVICE_SOURCES_ELSEWHERE")
  set(src ${CMAKE_SOURCE_DIR}/src)

  # UTF-8 decoding on its own: the Linux front end needs it and nothing else of base.
  add_library(palomire_utf8 STATIC ${src}/base/utf8.cpp)
  target_include_directories(palomire_utf8 PUBLIC ${src})
  # The program's texts in the user's language, which the front end's --help needs too.
  if(WIN32)
    set(translation_source ${src}/base/translation_win32.cpp)
  else()
    set(translation_source ${src}/base/translation_linux.cpp)
  endif()
  add_library(palomire_translation STATIC ${translation_source})
  target_include_directories(palomire_translation PUBLIC ${src})
  # The owning descriptor and the write and folder-sync loops of the Linux file writers, which
  # the front end's instance lock and socket use too.
  set(file_descriptor_source ${src}/base/file_descriptor_linux.cpp)
  set(file_descriptor_library)
  if(NOT WIN32)
    add_library(palomire_file_descriptor STATIC ${file_descriptor_source})
    target_include_directories(palomire_file_descriptor PUBLIC ${src})
    set(file_descriptor_library palomire_file_descriptor)
  endif()
  palomire_collect_sources(base_sources src/base)
  list(REMOVE_ITEM base_sources ${src}/base/utf8.cpp ${translation_source}
       ${file_descriptor_source})
  add_library(palomire_base STATIC ${base_sources})
  target_include_directories(palomire_base PUBLIC ${src})
  target_link_libraries(palomire_base PUBLIC palomire_utf8 palomire_translation
                                             ${file_descriptor_library} ${arg_BASE})

  palomire_collect_sources(config_sources src/config)
  list(FILTER config_sources EXCLUDE REGEX "build_settings\\.cpp$")
  add_library(palomire_config STATIC ${config_sources} ${PALOMIRE_ICON_SOURCE})
  target_link_libraries(palomire_config PUBLIC palomire_base)
  # The default build settings; variants link their own instead (cmake/settings.cmake).
  palomire_add_settings_library(palomire_settings ${CMAKE_BINARY_DIR}/generated)

  palomire_collect_sources(shell_sources src/shell)
  add_library(palomire_shell STATIC ${shell_sources})
  target_link_libraries(palomire_shell PUBLIC palomire_config)

  palomire_collect_sources_recursive(service_sources src/services)
  if(arg_SERVICE_SOURCES_ELSEWHERE)
    list(REMOVE_ITEM service_sources ${arg_SERVICE_SOURCES_ELSEWHERE})
  endif()
  add_library(palomire_services STATIC ${service_sources})
  target_link_libraries(palomire_services PUBLIC palomire_shell ${arg_SERVICES})
  target_compile_definitions(palomire_services
                             PUBLIC PALOMIRE_SELF_UPDATE=$<BOOL:${PALOMIRE_SELF_UPDATE}>)

  palomire_collect_sources_recursive(app_sources src/app)
  add_library(palomire_app STATIC ${app_sources} ${PALOMIRE_FONT_SOURCE})
  target_link_libraries(palomire_app PUBLIC palomire_services ${arg_APP})
  # The badge renderer must evaluate its float arithmetic exactly as written.
  set_source_files_properties(${app_sources} PROPERTIES COMPILE_OPTIONS "-ffp-contract=off")
endfunction()
