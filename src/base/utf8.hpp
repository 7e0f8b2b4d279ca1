// UTF-8 as the Encoding Standard decodes it (https://encoding.spec.whatwg.org/#utf-8-decoder):
// validation, and decoding with every maximal ill-formed subsequence replaced by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace palomire {

bool is_valid_utf8(std::string_view bytes);
// `bytes` decoded as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The same, appended to `out`.
void append_utf8_lossy(std::string_view bytes, std::string& out);

}  // namespace palomire
