// Test helper: minisign key pairs and signatures made with libsodium, in the file forms that the
// updater reads (Base64 of the whole key or signature file). Header-only, for tests and benchmarks.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/base64.hpp"

namespace palomire::testing {

// Makes an Ed25519 key pair with a random key id and writes its public key and signatures as
// minisign text files. Both ways of signing end in assemble, which adds a second signature binding
// the trusted comment to the first. The _base64 methods encode the finished file text once more,
// around the lines already encoded inside it. Each object has its own keys, so a signature
// verifies only against the public key file of the same object.
struct MinisignSignatureParts {
  std::string algorithm = "Ed";  // "Ed" or "ED"; anything else makes an unknown-algorithm file
  std::string trusted_comment = "timestamp:1700000000\tfile:package.bin";
};

class MinisignTestKey {
 public:
  MinisignTestKey() {
    // sodium_init returns 1 when the library is already set up, so further keys in one process
    // pass; only a negative result aborts.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(m_public.data(), m_secret.data());
    randombytes_buf(m_key_id.data(), m_key_id.size());
  }

  const std::array<std::uint8_t, 8>& key_id() const { return m_key_id; }

  // The public-key file as minisign writes it.
  std::string public_key_file() const {
    // The encoded line holds 2 + 8 + 32 = 42 bytes: the tag, the key id and the public key. The
    // tag stays "Ed" even when the signatures use "ED".
    std::string line = "Ed";
    line.append(reinterpret_cast<const char*>(m_key_id.data()), m_key_id.size());
    line.append(reinterpret_cast<const char*>(m_public.data()), m_public.size());
    return "untrusted comment: minisign public key test\n" + base64_encode(line) + "\n";
  }
  std::string public_key_base64() const { return base64_encode(public_key_file()); }

  // The signature file for `message`.
  std::string signature_file(std::span<const std::uint8_t> message,
                             const MinisignSignatureParts& parts = {}) const {
    std::array<std::uint8_t, 64> signature{};
    // Only "ED" signs the 64-byte digest. Any other value signs the message itself, so an unknown
    // tag is the only thing wrong with such a file.
    if (parts.algorithm == "ED") {
      std::array<std::uint8_t, 64> digest{};
      crypto_generichash_blake2b(digest.data(), digest.size(), message.data(), message.size(),
                                 nullptr, 0);
      crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(),
                           m_secret.data());
    } else {
      crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                           m_secret.data());
    }
    return assemble(parts.algorithm, signature, parts.trusted_comment);
  }
  // An "ED" signature file for a message of which only the BLAKE2b-512 digest is at hand.
  std::string prehashed_signature_file(std::span<const std::uint8_t> digest,
                                       const std::string& trusted_comment) const {
    // The digest is signed as passed, whatever its length, so it must be the full 64 bytes.
    // Ed25519 is deterministic, so the file then equals that of signature_file with "ED" and the
    // same comment.
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), m_secret.data());
    return assemble("ED", signature, trusted_comment);
  }

  std::string signature_base64(std::span<const std::uint8_t> message,
                               const MinisignSignatureParts& parts = {}) const {
    return base64_encode(signature_file(message, parts));
  }
  std::string signature_base64(std::string_view message,
                               const MinisignSignatureParts& parts = {}) const {
    return signature_base64(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(message.data()),
                                      message.size()),
        parts);
  }

 private:
  std::string assemble(const std::string& algorithm, const std::array<std::uint8_t, 64>& signature,
                       const std::string& trusted_comment) const {
    // Covers the 64 raw signature bytes and then the comment text, without its "trusted comment: "
    // label or newline.
    std::string global_message(reinterpret_cast<const char*>(signature.data()), signature.size());
    global_message += trusted_comment;
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const std::uint8_t*>(global_message.data()),
                         global_message.size(), m_secret.data());
    std::string line = algorithm;
    line.append(reinterpret_cast<const char*>(m_key_id.data()), m_key_id.size());
    line.append(reinterpret_cast<const char*>(signature.data()), signature.size());
    return "untrusted comment: signature from minisign secret key\n" + base64_encode(line) +
           "\ntrusted comment: " + trusted_comment + "\n" + base64_encode(global) + "\n";
  }

  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> m_public{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> m_secret{};
  std::array<std::uint8_t, 8> m_key_id{};
};

}  // namespace palomire::testing
