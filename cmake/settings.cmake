# Build settings: everything the program is configured with is fixed here, at build time.
set(PALOMIRE_CLIENT_ORIGIN "https://web.duderaze.com" CACHE STRING
    "https origin of the web client; the client base URL is this followed by /palomire/web/")
set(PALOMIRE_UPDATE_ENDPOINTS
    "https://updates.duderaze.com/api/updates/palomire-shell/{{target}}/{{arch}}/{{current_version}};https://code.duderaze.com/duderaze/palomire-web/releases/latest/download/latest.json"
    CACHE STRING "Update manifest URL templates, tried in this order (a ;-separated list)")
set(PALOMIRE_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzBFOEQzN0MwNTA3MUZDMwpSV1RESHdjRmZOUG9NRDJ2UjRVMmdwY2ZiOEhKanVaUm9DTENVYXNtN2JVZ2twZHVHWHhmWDkvbgo="
    CACHE STRING "Base64 text of the minisign public-key file that signs updates (152 characters)")
set(PALOMIRE_TEST_CA "" CACHE FILEPATH
    "Test builds only: PEM certificate authority trusted for the client origin and the update hosts")

if(NOT PALOMIRE_CLIENT_ORIGIN MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "PALOMIRE_CLIENT_ORIGIN must be an https origin such as https://web.example.com "
                      "(no path, no trailing slash); got '${PALOMIRE_CLIENT_ORIGIN}'")
endif()
list(LENGTH PALOMIRE_UPDATE_ENDPOINTS _endpoint_count)
if(NOT _endpoint_count EQUAL 2)
  message(FATAL_ERROR "PALOMIRE_UPDATE_ENDPOINTS must hold exactly two ;-separated URL templates; "
                      "got ${_endpoint_count}")
endif()
foreach(_endpoint IN LISTS PALOMIRE_UPDATE_ENDPOINTS)
  if(NOT _endpoint MATCHES "^https://")
    message(FATAL_ERROR "PALOMIRE_UPDATE_ENDPOINTS: '${_endpoint}' is not an https URL")
  endif()
endforeach()
string(LENGTH "${PALOMIRE_UPDATE_PUBKEY}" _pubkey_length)
if(NOT _pubkey_length EQUAL 152 OR NOT PALOMIRE_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "PALOMIRE_UPDATE_PUBKEY must be the 152-character Base64 text of a minisign "
                      "public-key file; got ${_pubkey_length} characters")
endif()
if(PALOMIRE_TEST_CA AND NOT EXISTS "${PALOMIRE_TEST_CA}")
  message(FATAL_ERROR "PALOMIRE_TEST_CA names '${PALOMIRE_TEST_CA}', which does not exist")
endif()

list(GET PALOMIRE_UPDATE_ENDPOINTS 0 PALOMIRE_UPDATE_ENDPOINT_0)
list(GET PALOMIRE_UPDATE_ENDPOINTS 1 PALOMIRE_UPDATE_ENDPOINT_1)
set(PALOMIRE_VERSION ${PROJECT_VERSION})
configure_file(${CMAKE_SOURCE_DIR}/src/config/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/config/build_settings_values.hpp @ONLY)

# A program (palomire_add_program) and a variant (palomire_add_variant) own the target names they
# derive from their own: NAME, NAME-desktop, NAME_settings. Each name is checked before any target
# is made and reserved for the whole build, so that a clash is reported here, naming both sides,
# whichever of the two was defined first; a target defined later under a reserved name fails at
# CMake's own check of duplicate names.
#   palomire_reserve_names(OWNER NAME...)
function(palomire_reserve_names owner)
  foreach(derived IN LISTS ARGN)
    get_property(holder GLOBAL PROPERTY PALOMIRE_NAME_OWNER_${derived})
    if(holder AND NOT holder STREQUAL owner)
      message(FATAL_ERROR "The target name '${derived}' of '${owner}' is already the name of "
                          "one of '${holder}''s targets: give '${owner}' another name")
    endif()
    if(NOT holder AND TARGET ${derived})
      message(FATAL_ERROR "The target name '${derived}', which '${owner}' derives from its own, is "
                          "taken by another target: rename that one (names ending in -desktop "
                          "or _settings belong to the program variants)")
    endif()
    set_property(GLOBAL PROPERTY PALOMIRE_NAME_OWNER_${derived} ${owner})
  endforeach()
endfunction()

# The settings header is compiled into one small library, linked by each executable as the last of
# the program's own libraries, so that a build variant (tests, the demo) differs only there.
function(palomire_add_settings_library name gen)
  # An object library: its one object is always linked, wherever it stands on the link line.
  add_library(${name} OBJECT ${CMAKE_SOURCE_DIR}/src/config/build_settings.cpp)
  target_include_directories(${name} BEFORE PRIVATE ${gen})
  target_link_libraries(${name} PUBLIC palomire_base)
endfunction()

# Builds another configuration of the same program (tests and the demo): an executable NAME
# linked like `palomire` but with its own build settings. Usage:
#   palomire_add_variant(NAME BACKEND <gtk|headless|win32> ORIGIN <url> [PUBKEY <b64>] [ENDPOINTS <a;b>]
#                        [TEST_CA <pem>] [VERSION <semver>])
function(palomire_add_variant name)
  palomire_reserve_names(${name} ${name}_settings)
  cmake_parse_arguments(V "" "BACKEND;ORIGIN;PUBKEY;TEST_CA;VERSION" "ENDPOINTS" ${ARGN})
  if(NOT V_VERSION)
    set(V_VERSION "${PROJECT_VERSION}")
  endif()
  set(PALOMIRE_VERSION "${V_VERSION}")
  if(NOT V_PUBKEY)
    set(V_PUBKEY "${PALOMIRE_UPDATE_PUBKEY}")
  endif()
  if(NOT V_ENDPOINTS)
    set(V_ENDPOINTS "${PALOMIRE_UPDATE_ENDPOINTS}")
  endif()
  set(PALOMIRE_CLIENT_ORIGIN "${V_ORIGIN}")
  set(PALOMIRE_UPDATE_PUBKEY "${V_PUBKEY}")
  set(PALOMIRE_TEST_CA "${V_TEST_CA}")
  list(GET V_ENDPOINTS 0 PALOMIRE_UPDATE_ENDPOINT_0)
  list(GET V_ENDPOINTS 1 PALOMIRE_UPDATE_ENDPOINT_1)
  set(gen ${CMAKE_BINARY_DIR}/variants/${name}/generated)
  configure_file(${CMAKE_SOURCE_DIR}/src/config/build_settings.hpp.in ${gen}/config/build_settings_values.hpp @ONLY)
  palomire_add_settings_library(${name}_settings ${gen})
  palomire_add_program(${name} ${V_BACKEND} ${name}_settings)
endfunction()

# The program NAME on BACKEND with the build settings of SETTINGS. On the desktop back-end it is the
# front end NAME (src/main_desktop.cpp), which links only the hand-over of a second launch, and the
# shared library NAME-desktop with everything else (src/launch/desktop_library.cpp), which the front
# end loads once it knows that the launch runs; it finds it through its run path: beside it in the
# build folder, in ../libexec/palomire once installed. Beside that library, NAME-http holds the
# updater's HTTP client, which it loads at the first transfer. The headless program is one
# executable (src/main_headless.cpp): the same front end, then the program, its HTTP client linked
# in.
function(palomire_add_program name backend settings)
  set(derived ${name})
  if(backend STREQUAL "gtk")
    list(APPEND derived ${name}-desktop ${name}-http)
  endif()
  palomire_reserve_names(${name} ${derived})
  if(backend STREQUAL "win32")
    # The Windows program with the resources of its own version (win32/resources.cmake).
    set(_rc ${CMAKE_BINARY_DIR}/variants/${name}/palomire.rc)
    palomire_win32_resources(${_rc} ${PALOMIRE_VERSION})
    add_executable(${name} WIN32 ${CMAKE_SOURCE_DIR}/src/main_win32.cpp ${_rc})
    target_link_libraries(${name} PRIVATE palomire_app palomire_shell_win32 ${settings})
    target_link_options(${name} PRIVATE -municode)
    # The version its setup program announces (packaging/windows/setup.cmake).
    set_target_properties(${name} PROPERTIES PALOMIRE_VERSION ${PALOMIRE_VERSION})
    return()
  endif()
  if(backend STREQUAL "gtk")
    add_executable(${name} ${CMAKE_SOURCE_DIR}/src/main_desktop.cpp)
    add_library(${name}-desktop SHARED ${CMAKE_SOURCE_DIR}/src/launch/desktop_library.cpp)
    target_link_libraries(${name}-desktop PRIVATE palomire_app palomire_shell_gtk ${settings})
    # Only the entry is exported: fewer symbols to look up while the library loads.
    target_link_options(${name}-desktop PRIVATE -Wl,--exclude-libs,ALL)
    # The updater's HTTP client (libcurl and what only it brings), which the desktop library loads
    # from its own folder at the first transfer.
    add_library(${name}-http SHARED ${CMAKE_SOURCE_DIR}/src/launch/http_library.cpp)
    target_link_libraries(${name}-http PRIVATE palomire_http_curl)
    target_link_options(${name}-http PRIVATE -Wl,--exclude-libs,ALL)
    target_compile_definitions(${name}-desktop PRIVATE
                               PALOMIRE_HTTP_LIBRARY="$<TARGET_FILE_NAME:${name}-http>")
    add_dependencies(${name}-desktop ${name}-http)
    target_link_libraries(${name} PRIVATE palomire_front_end ${settings} ${CMAKE_DL_LIBS})
    target_compile_definitions(${name} PRIVATE
                               PALOMIRE_DESKTOP_LIBRARY="$<TARGET_FILE_NAME:${name}-desktop>")
    # The build folder's run path also finds a library in ../libexec/palomire, so that a build-folder
    # program copied into an install tree (the release step's --program) finds its own there.
    set_target_properties(${name} PROPERTIES BUILD_RPATH "\$ORIGIN:\$ORIGIN/../libexec/palomire"
                                             INSTALL_RPATH "\$ORIGIN/../libexec/palomire")
    add_dependencies(${name} ${name}-desktop)
  else()
    add_executable(${name} ${CMAKE_SOURCE_DIR}/src/main_headless.cpp)
    target_link_libraries(${name} PRIVATE palomire_front_end palomire_app palomire_shell_${backend}
                                          ${settings} palomire_http_linked)
  endif()
endfunction()
