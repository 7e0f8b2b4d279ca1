# Embeds the badge font (Roboto Bold 3.009) as constant data. scripts/setup fetches it from the npm
# registry into third_party/font/; a missing or different file stops the build here.
set(_font ${CMAKE_SOURCE_DIR}/third_party/font/Roboto_700Bold.ttf)
set(_font_sha256 27467020febce4c0ac8482ea8e8d6f32bf8c5721fb9c301344d0e3f4d93a0119)
if(NOT EXISTS ${_font})
  message(FATAL_ERROR "The badge font ${_font} is missing: run scripts/setup (it fetches "
                      "@expo-google-fonts/roboto@0.4.2 from the npm registry)")
endif()
file(SIZE ${_font} _font_size)
file(SHA256 ${_font} _font_hash)
if(NOT _font_size EQUAL 146768 OR NOT _font_hash STREQUAL _font_sha256)
  message(FATAL_ERROR "The badge font ${_font} is not Roboto Bold 3.009 (size ${_font_size}, "
                      "SHA-256 ${_font_hash}); delete it and run scripts/setup again")
endif()
set(PALOMIRE_FONT_SOURCE ${CMAKE_BINARY_DIR}/generated/badge_font_data.cpp)
if(NOT EXISTS ${PALOMIRE_FONT_SOURCE} OR ${_font} IS_NEWER_THAN ${PALOMIRE_FONT_SOURCE})
  file(READ ${_font} _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" _bytes "${_bytes}")
  file(WRITE ${PALOMIRE_FONT_SOURCE}
       "// Generated from third_party/font/Roboto_700Bold.ttf; do not edit.\n"
       "#include <cstddef>\n#include <cstdint>\n"
       "namespace palomire {\nextern const std::uint8_t kBadgeFontData[];\n"
       "extern const std::size_t kBadgeFontSize;\n"
       "alignas(8) const std::uint8_t kBadgeFontData[] = {\n${_bytes}\n};\n"
       "const std::size_t kBadgeFontSize = sizeof(kBadgeFontData);\n}\n")
endif()
