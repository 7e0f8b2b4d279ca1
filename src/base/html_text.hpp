// Text placed in an HTML page of the program's own: the five characters that could end a text or
// an attribute value written as escapes.
#pragma once

#include <string>
#include <string_view>

namespace palomire {

// `text` with &, <, >, " and ' as character references; safe as element text and as an attribute
// value in double or single quotes.
std::string html_escaped(std::string_view text);

}  // namespace palomire
