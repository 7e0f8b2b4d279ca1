// minisign, https://jedisct1.github.io/minisign/ ("Signature format" and "Public key format").
#include "base/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/base64.hpp"

namespace palomire {
namespace {

// Decodes Base64-wrapped minisign public keys and signatures and checks messages against them with
// libsodium. Both decoders unwrap the outer Base64, split the text into a fixed number of lines
// and cut the decoded fields out at fixed offsets. Verification first compares key ids and
// algorithm, then checks one signature over the message or its BLAKE2b digest and a second over
// the first signature plus the trusted comment. A caller that reads its message in pieces can feed
// the incremental hasher and verify the finished digest instead.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Has to run before the first libsodium call on each path; call_once makes threads that arrive
// together wait for a single initialisation.
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Fails only when the system has no random source, which verification does not need.
    if (sodium_init() < 0) return;
  });
}

std::unexpected<Error> invalid_encoding() { return fail(std::string(kMinisignInvalidEncoding)); }

// Splits a file into its lines ("\n", with an optional "\r" before it). The file must hold exactly
// `count` lines; only empty lines may follow them.
Result<std::vector<std::string_view>> split_lines(std::string_view text, std::size_t count) {
  // The views point into `text`, so the caller keeps the decoded file alive while it uses them.
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  // A final newline adds no empty line: "a\r\nb\n" gives "a" and "b", since `pos` then equals the
  // size and the loop ends.
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  while (lines.size() > count && lines.back().empty()) lines.pop_back();
  // The exact count lets the decoders index their lines without further checks; an empty file has
  // zero lines and fails here.
  if (lines.size() != count) return invalid_encoding();
  return lines;
}

// The lines inside a minisign file carry Base64 of their own; a fault there is a malformed file.
Result<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t expected_size) {
  auto bytes = base64_decode(line);
  // The exact size is what keeps the fixed-offset copies in the decoders within bounds.
  if (!bytes || bytes->size() != expected_size) return invalid_encoding();
  return std::move(*bytes);
}

// The two tags differ only in the case of the second letter. An unknown tag is not an error yet:
// the key decoder refuses it at once, a signature only when it is verified.
MinisignAlgorithm algorithm_of(std::uint8_t a, std::uint8_t b) {
  if (a == 'E' && b == 'd') return MinisignAlgorithm::Ed;
  if (a == 'E' && b == 'D') return MinisignAlgorithm::PrehashedEd;
  return MinisignAlgorithm::Other;
}

// Steps shared by both entry points once the signed bytes are known.
Result<void> verify_signed_bytes(const MinisignPublicKey& key, const MinisignSignature& signature,
                                 std::span<const std::uint8_t> signed_bytes) {
  ensure_sodium();
  // `signed_bytes` is the whole message for Ed and the digest for PrehashedEd; libsodium returns 0
  // only for a valid signature.
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(),
                                  signed_bytes.size(), key.key.data()) != 0)
    return fail(std::string(kMinisignVerificationFailed));
  // The global signature covers the signature and the trusted comment, so that the comment
  // cannot be changed or moved to another signature.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  // The comment goes in without its "trusted comment: " prefix, so a 20-byte comment makes a
  // global message of 64 + 20 = 84 bytes.
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0)
    return fail(std::string(kMinisignVerificationFailed));
  return ok();
}

Result<void> check_key_and_algorithm(const MinisignPublicKey& key,
                                     const MinisignSignature& signature) {
  // Compared first, so that a signature made with another key is reported as such and not as a
  // failed verification.
  if (signature.key_id != key.key_id) return fail(std::string(kMinisignDifferentKey));
  if (signature.algorithm == MinisignAlgorithm::Other)
    return fail(std::string(kMinisignUnexpectedAlgorithm));
  return ok();
}

}  // namespace

Blake2b512::Blake2b512() {
  ensure_sodium();
  // No key (null, length 0) and an output of 64 bytes; the length asked for in finish() must
  // agree.
  crypto_generichash_blake2b_init(&m_state, nullptr, 0, 64);
}

// May be called repeatedly: the digest is that of the pieces joined in order.
void Blake2b512::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_blake2b_update(&m_state, bytes.data(), bytes.size());
}

// Finalises the state, so one object yields one digest.
Blake2b512Digest Blake2b512::finish() {
  Blake2b512Digest digest{};
  crypto_generichash_blake2b_final(&m_state, digest.data(), digest.size());
  return digest;
}

Blake2b512Digest blake2b512(std::span<const std::uint8_t> bytes) {
  Blake2b512 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

Result<MinisignPublicKey> decode_minisign_public_key(std::string_view file_base64) {
  auto file = base64_decode_to_string(file_base64);
  if (!file) return std::unexpected(file.error());
  auto lines = split_lines(*file, 2);
  if (!lines) return std::unexpected(lines.error());
  // Only the prefix is checked; the comment's own text is dropped, as no signature covers it.
  if (!(*lines)[0].starts_with(kUntrustedPrefix)) return invalid_encoding();
  // base64(<signature_algorithm> || <key_id> || <public_key>): 2 + 8 + 32 bytes.
  auto bytes = decode_line((*lines)[1], 42);
  if (!bytes) return std::unexpected(bytes.error());
  // A key carries the Ed tag even when the signatures it verifies are prehashed.
  if (algorithm_of((*bytes)[0], (*bytes)[1]) != MinisignAlgorithm::Ed)
    return fail(std::string(kMinisignUnexpectedAlgorithm));
  MinisignPublicKey key;
  // Bytes 0-1 are the tag, 2-9 the key id and 10-41 the key.
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

Result<MinisignSignature> decode_minisign_signature(std::string_view file_base64) {
  auto file = base64_decode_to_string(file_base64);
  if (!file) return std::unexpected(file.error());
  // In order: untrusted comment, signature, trusted comment, global signature.
  auto lines = split_lines(*file, 4);
  if (!lines) return std::unexpected(lines.error());
  if (!(*lines)[0].starts_with(kUntrustedPrefix)) return invalid_encoding();
  // base64(<signature_algorithm> || <key_id> || <signature>): 2 + 8 + 64 bytes.
  auto signature_bytes = decode_line((*lines)[1], 74);
  if (!signature_bytes) return std::unexpected(signature_bytes.error());
  if (!(*lines)[2].starts_with(kTrustedPrefix)) return invalid_encoding();
  auto global_bytes = decode_line((*lines)[3], 64);
  if (!global_bytes) return std::unexpected(global_bytes.error());

  MinisignSignature signature;
  signature.algorithm = algorithm_of((*signature_bytes)[0], (*signature_bytes)[1]);
  std::copy_n(signature_bytes->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(signature_bytes->begin() + 10, 64, signature.signature.begin());
  // Copied into a string because the line is a view into the local `file`.
  signature.trusted_comment = std::string((*lines)[2].substr(kTrustedPrefix.size()));
  std::copy_n(global_bytes->begin(), 64, signature.global_signature.begin());
  return signature;
}

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::span<const std::uint8_t> message) {
  if (auto r = check_key_and_algorithm(key, signature); !r) return r;
  if (signature.algorithm == MinisignAlgorithm::PrehashedEd) {
    // A prehashed signature signs the digest, not the message itself.
    const Blake2b512Digest digest = blake2b512(message);
    return verify_signed_bytes(key, signature, digest);
  }
  return verify_signed_bytes(key, signature, message);
}

Result<void> verify_minisign_prehashed(const MinisignPublicKey& key,
                                       const MinisignSignature& signature,
                                       const Blake2b512Digest& digest) {
  if (auto r = check_key_and_algorithm(key, signature); !r) return r;
  // A plain Ed signature covers the message itself, which a digest cannot stand in for, so it is
  // refused here.
  if (signature.algorithm != MinisignAlgorithm::PrehashedEd)
    return fail(std::string(kMinisignVerificationFailed));
  return verify_signed_bytes(key, signature, digest);
}

}  // namespace palomire
