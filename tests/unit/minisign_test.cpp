// minisign verification: files made by the minisign tool, both algorithms, tampering and the
// exact error texts.
#include "base/minisign.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../support/minisign_signer.hpp"
#include "base/base64.hpp"

namespace palomire {
namespace {

using testing::MinisignSignatureParts;
using testing::MinisignTestKey;

// Reads in binary mode, because signatures cover exact bytes and a changed line end would break
// them. A missing file gives an empty string, which then fails in the test that uses it.
std::string read_data(const std::string& name) {
  std::ifstream in(std::string(PALOMIRE_TEST_DATA_DIR) + "/minisign/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The span borrows the characters, so the string behind the view must stay alive while the span is
// in use.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Decodes and verifies, as the updater does with its settings and the manifest's text.
Result<void> verify_texts(std::string_view key_b64, std::string_view signature_b64,
                          std::string_view message) {
  // The key is decoded before the signature, so when both texts are malformed the key's error is
  // the one returned.
  auto key = decode_minisign_public_key(key_b64);
  if (!key) return std::unexpected(key.error());
  auto signature = decode_minisign_signature(signature_b64);
  if (!signature) return std::unexpected(signature.error());
  return verify_minisign(*key, *signature, bytes_of(message));
}

TEST(Minisign, VerifiesFilesOfTheMinisignTool) {
  // The inputs are whole minisign files wrapped in one more layer of Base64, so the comment lines
  // travel inside the encoded text.
  const std::string key = base64_encode(read_data("pk.pub"));
  const std::string message = read_data("msg.txt");
  for (const char* name : {"prehashed.minisig", "legacy.minisig"}) {
    const std::string signature = base64_encode(read_data(name));
    auto r = verify_texts(key, signature, message);
    EXPECT_TRUE(r) << name << ": " << r.error_text();
    // One byte appended to the message must be enough to make the same signature fail.
    EXPECT_FALSE(verify_texts(key, signature, message + "x")) << name;
  }
  auto decoded = decode_minisign_signature(base64_encode(read_data("prehashed.minisig")));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->algorithm, MinisignAlgorithm::PrehashedEd);
  EXPECT_EQ(decoded->trusted_comment, "timestamp:1700000000\tfile:msg.txt\tversion:2.14.0");
  // A digest computed chunk by chunk verifies the same "ED" signature.
  Blake2b512 hasher;
  // The message is split after 5 bytes, so the digest has to come out the same however the data is
  // cut into chunks.
  hasher.update(bytes_of(std::string_view(message).substr(0, 5)));
  hasher.update(bytes_of(std::string_view(message).substr(5)));
  auto key_decoded = decode_minisign_public_key(key);
  ASSERT_TRUE(key_decoded);
  EXPECT_TRUE(verify_minisign_prehashed(*key_decoded, *decoded, hasher.finish()));
}

TEST(Minisign, ChecksEverySignedPart) {
  MinisignTestKey key;
  // A second, separate key pair, used further down to sign the same message as a stranger would.
  MinisignTestKey other_key;
  const std::string message = "package bytes \x01\x02\x03";
  for (std::string algorithm : {"Ed", "ED"}) {
    SCOPED_TRACE(algorithm);
    const MinisignSignatureParts parts{algorithm, "timestamp:1\tfile:p\tversion:2.14.0"};
    const std::string signature_file = key.signature_file(bytes_of(message), parts);
    EXPECT_TRUE(verify_texts(key.public_key_base64(), base64_encode(signature_file), message));

    // One flipped bit in the message, the signature, the trusted comment or the global signature.
    std::string flipped_message = message;
    // Turns the k of "package" into j and leaves the length as it was.
    flipped_message[3] ^= 1;
    EXPECT_EQ(verify_texts(key.public_key_base64(), base64_encode(signature_file), flipped_message)
                  .error_text(),
              kMinisignVerificationFailed);

    auto decoded = decode_minisign_signature(base64_encode(signature_file));
    ASSERT_TRUE(decoded);
    auto decoded_key = decode_minisign_public_key(key.public_key_base64());
    ASSERT_TRUE(decoded_key);
    // The decoded structure is changed instead of the file text, so the encoding stays valid and
    // the failure can come from verification alone. Part 1 turns the version 2.14.0 in the trusted
    // comment into 2.14.1, which the global signature must catch because it covers the comment
    // together with the signature.
    for (int part = 0; part < 3; ++part) {
      MinisignSignature tampered = *decoded;
      if (part == 0) tampered.signature[10] ^= 0x40;
      if (part == 1) tampered.trusted_comment.back() = '1';
      if (part == 2) tampered.global_signature[63] ^= 0x01;
      EXPECT_EQ(verify_minisign(*decoded_key, tampered, bytes_of(message)).error_text(),
                kMinisignVerificationFailed)
          << "part " << part;
    }

    // Another key: caught by the key id; another key that claims our key id: by the signature.
    const std::string foreign = other_key.signature_base64(message, parts);
    // A differing key id has its own error text, so a wrong key can be told from changed data.
    EXPECT_EQ(verify_texts(key.public_key_base64(), foreign, message).error_text(),
              kMinisignDifferentKey);
    auto foreign_decoded = decode_minisign_signature(foreign);
    ASSERT_TRUE(foreign_decoded);
    // Copying our id gets the foreign signature past the id comparison, so the signature check
    // itself has to refuse it.
    foreign_decoded->key_id = key.key_id();
    EXPECT_EQ(verify_minisign(*decoded_key, *foreign_decoded, bytes_of(message)).error_text(),
              kMinisignVerificationFailed);
  }
}

TEST(Minisign, RefusesUnknownAlgorithms) {
  MinisignTestKey key;
  // Signed by the right key but marked "Ex", so the algorithm is all there is to object to.
  const std::string signature = key.signature_base64("m", {"Ex", "c"});
  EXPECT_EQ(verify_texts(key.public_key_base64(), signature, "m").error_text(),
            kMinisignUnexpectedAlgorithm);
  // The key id is compared first.
  MinisignTestKey other;
  EXPECT_EQ(verify_texts(other.public_key_base64(), signature, "m").error_text(),
            kMinisignDifferentKey);
  // A public key must be an "Ed" key.
  std::string key_file = key.public_key_file();
  // The 56 Base64 characters after the first line hold 42 bytes: 2 for the algorithm, 8 for the
  // key id and 32 for the key.
  auto key_line = base64_decode_to_string(key_file.substr(key_file.find('\n') + 1, 56));
  ASSERT_TRUE(key_line);
  std::string bad_line = *key_line;
  // Changes "Ed" to "ED", which is valid for a signature but not for a public key.
  bad_line[1] = 'D';
  EXPECT_EQ(decode_minisign_public_key(
                base64_encode("untrusted comment: k\n" + base64_encode(bad_line) + "\n"))
                .error_text(),
            kMinisignUnexpectedAlgorithm);
  // An "Ed" signature cannot be checked against a digest alone.
  auto decoded = decode_minisign_signature(key.signature_base64("m"));
  ASSERT_TRUE(decoded);
  auto decoded_key = decode_minisign_public_key(key.public_key_base64());
  ASSERT_TRUE(decoded_key);
  // An "Ed" signature covers the message itself, so even the correct digest of "m" must fail here.
  EXPECT_EQ(
      verify_minisign_prehashed(*decoded_key, *decoded, blake2b512(bytes_of("m"))).error_text(),
      kMinisignVerificationFailed);
}

TEST(Minisign, RefusesMalformedFiles) {
  MinisignTestKey key;
  const std::string good = key.signature_file(bytes_of("m"));
  std::vector<std::string> lines;
  // Collects the text before each line feed. The final line feed adds no empty entry, so a
  // well-formed file gives exactly four lines.
  for (std::size_t pos = 0, end; (end = good.find('\n', pos)) != std::string::npos; pos = end + 1)
    lines.push_back(good.substr(pos, end - pos));
  ASSERT_EQ(lines.size(), 4u);
  auto join = [](std::vector<std::string> l) {
    std::string out;
    for (auto& s : l) out += s + "\n";
    return out;
  };

  // A signature line holds 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the
  // signature. This one is valid Base64 but one byte short.
  const std::string short_line = base64_encode(std::string(73, 'a'));
  // Each case spoils one thing in an otherwise good file. Cutting 4 characters from the last line
  // keeps its Base64 valid but leaves 61 of the 64 signature bytes, so the length check must catch
  // it.
  const std::pair<std::string, std::string> signature_cases[] = {
      {join({lines[0], lines[1], lines[2]}), "three lines"},
      {join({lines[0], lines[1], lines[2], lines[3], "extra"}), "five lines"},
      {join({"comment: x", lines[1], lines[2], lines[3]}), "no untrusted-comment prefix"},
      {join({lines[0], lines[1], "trusted: x", lines[3]}), "no trusted-comment prefix"},
      {join({lines[0], short_line, lines[2], lines[3]}), "73-byte signature line"},
      {join({lines[0], lines[1] + "=", lines[2], lines[3]}), "bad Base64 in the signature line"},
      {join({lines[0], lines[1], lines[2], lines[3].substr(4)}), "short global signature"},
  };
  for (const auto& [file, what] : signature_cases)
    EXPECT_EQ(decode_minisign_signature(base64_encode(file)).error_text(), kMinisignInvalidEncoding)
        << what;
  // Windows line ends and a missing final line end are read like the plain file.
  std::string crlf = lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n" + lines[3];
  EXPECT_TRUE(verify_texts(key.public_key_base64(), base64_encode(crlf), "m"));

  // The outer Base64 reports the decoder's own texts.
  EXPECT_EQ(decode_minisign_signature("abc").error_text(), "Invalid padding");
  // The symbol is given as its character code, 42 for the asterisk, and the offset counts from
  // zero.
  EXPECT_EQ(decode_minisign_public_key("ab*d").error_text(), "Invalid symbol 42, offset 2.");

  // The 41-byte case is one byte short of a key line, and the last case keeps a good key line but
  // replaces the comment above it.
  const std::pair<std::string, std::string> key_cases[] = {
      {"untrusted comment: k\n", "one line"},
      {"untrusted comment: k\n" + base64_encode(std::string(41, 'E')) + "\n", "41 bytes"},
      {"comment\n" + key.public_key_file().substr(key.public_key_file().find('\n') + 1),
       "no prefix"},
  };
  for (const auto& [file, what] : key_cases)
    EXPECT_EQ(decode_minisign_public_key(base64_encode(file)).error_text(),
              kMinisignInvalidEncoding)
        << what;
}

TEST(Minisign, ReadsTheConfiguredKeyForm) {
  // The shipped key setting is the 152-character Base64 of a minisign public-key file.
  const std::string shipped =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzBFOEQzN0MwNTA3MUZDMwpSV1RESHdjRmZOUG9N"
      "RDJ2UjRVMmdwY2ZiOEhKanVaUm9DTENVYXNtN2JVZ2twZHVHWHhmWDkvbgo=";
  auto key = decode_minisign_public_key(shipped);
  ASSERT_TRUE(key) << key.error_text();
  // The key id is stored little-endian; the comment shows it as a hexadecimal number.
  EXPECT_EQ(key->key_id, (MinisignKeyId{0xC3, 0x1F, 0x07, 0x05, 0x7C, 0xD3, 0xE8, 0x30}));
}

}  // namespace
}  // namespace palomire
