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

// The longest prefix of `text` of at most `limit` bytes that does not cut a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);
// Outside text for a log line: as it is when it has at most `limit` bytes, else its first bytes,
// "..." and its size ("https://a.example/aaa... (1048602 bytes)").
std::string abbreviated(std::string_view text, std::size_t limit = 200);

}  // namespace palomire
