// Verification of minisign signatures (https://jedisct1.github.io/minisign/): public-key and
// signature files given as the Base64 text of the whole file, both signature algorithms ("Ed" over
// the message, "ED" over its BLAKE2b-512 digest) and the global signature over the trusted comment.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace palomire {

inline constexpr std::string_view kMinisignInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kMinisignDifferentKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kMinisignUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kMinisignVerificationFailed = "The signature verification failed";

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class MinisignAlgorithm {
  Ed,           // "Ed": Ed25519 over the message itself
  PrehashedEd,  // "ED": Ed25519 over the BLAKE2b-512 digest of the message
  Other,        // any other tag: refused at verification
};

struct MinisignSignature {
  MinisignAlgorithm algorithm = MinisignAlgorithm::Other;
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

using Blake2b512Digest = std::array<std::uint8_t, 64>;

// Incremental BLAKE2b-512 (unkeyed), for digests of packages that arrive in chunks.
class Blake2b512 {
 public:
  Blake2b512();
  void update(std::span<const std::uint8_t> bytes);
  Blake2b512Digest finish();

 private:
  crypto_generichash_blake2b_state m_state;
};

Blake2b512Digest blake2b512(std::span<const std::uint8_t> bytes);

// `file_base64`: Base64 of the two-line public-key file. Fails with the Base64 decoder's texts for
// the outer Base64, kMinisignInvalidEncoding for a malformed file, kMinisignUnexpectedAlgorithm
// for a key that is not an Ed25519 key.
Result<MinisignPublicKey> decode_minisign_public_key(std::string_view file_base64);

// `file_base64`: Base64 of the four-line signature file. Fails with the Base64 decoder's texts for
// the outer Base64 and kMinisignInvalidEncoding for a malformed file.
Result<MinisignSignature> decode_minisign_signature(std::string_view file_base64);

// Checks, in this order: the key ids, the algorithm, the signature over the message (or over its
// digest for "ED"), the global signature over the signature followed by the trusted comment.
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::span<const std::uint8_t> message);
// As verify_minisign for a message of which only the BLAKE2b-512 digest was kept; refuses an "Ed"
// signature (which needs the message) with kMinisignVerificationFailed.
Result<void> verify_minisign_prehashed(const MinisignPublicKey& key,
                                       const MinisignSignature& signature,
                                       const Blake2b512Digest& digest);

}  // namespace palomire
