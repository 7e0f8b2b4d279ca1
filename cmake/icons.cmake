# Embeds the tray picture (icons/tray.png, and tray-N.png at its other sizes) and the 32-pixel
# application icon (icons/32x32.png) as
# constant data, so the program never reads them from disk. Both are drawn by tools/icongen and
# committed; editing either re-runs this step.
set(PALOMIRE_ICON_SOURCE ${CMAKE_BINARY_DIR}/generated/icon_data.cpp)
string(CONCAT _icon_content "// Generated from icons/tray.png and icons/32x32.png; do not edit.\n"
       "#include <cstddef>\n#include <cstdint>\nnamespace palomire {\n")
set(_icon_pairs "kBaseTrayIconPng:tray.png" "kApplicationIconPng:32x32.png")
# The tray picture at the other sizes it is offered in (tray_pictures).
foreach(_size 16 22 24 44 48 64 96 128)
  list(APPEND _icon_pairs "kTrayIcon${_size}Png:tray-${_size}.png")
endforeach()
foreach(_entry IN LISTS _icon_pairs)
  string(REPLACE ":" ";" _pair ${_entry})
  list(GET _pair 0 _symbol)
  list(GET _pair 1 _file)
  set(_path ${CMAKE_SOURCE_DIR}/icons/${_file})
  if(NOT EXISTS ${_path})
    message(FATAL_ERROR "${_path} is missing: it is drawn by tools/icongen (build the icongen "
                        "target and run it with the icons folder as its argument)")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_path})
  file(READ ${_path} _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" _bytes "${_bytes}")
  string(APPEND _icon_content
         "extern const std::uint8_t ${_symbol}[];\nextern const std::size_t ${_symbol}Size;\n"
         "const std::uint8_t ${_symbol}[] = {\n${_bytes}\n};\n"
         "const std::size_t ${_symbol}Size = sizeof(${_symbol});\n")
endforeach()
string(APPEND _icon_content "}  // namespace palomire\n")
# Rewritten only when the pictures change, so that a re-run of CMake does not rebuild the app.
file(WRITE ${PALOMIRE_ICON_SOURCE}.tmp "${_icon_content}")
configure_file(${PALOMIRE_ICON_SOURCE}.tmp ${PALOMIRE_ICON_SOURCE} COPYONLY)
