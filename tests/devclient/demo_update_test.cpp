// The demo's signing tool against the program's minisign verifier: both signature algorithms,
// tampering, and the signed package and manifests that `prepare` makes for palomire-demo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/files.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/minisign.hpp"

namespace palomire {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;
namespace fs = std::filesystem;

// Runs the Python signing tools as separate processes, reads back the files they wrote and feeds
// them to the program's own minisign code, so the two sides are checked against each other. The
// fixture makes a new key pair for each test; run_tool signs or builds manifests with it, and
// verify takes the key and signature texts through decoding to the check. Tampering is done on
// copies in memory after signing. The last test starts from the files of `prepare` instead and
// follows each manifest to its package.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Runs the tool; arguments are paths of the test's own folder, quoted for the shell.
int run_tool(const std::vector<std::string>& args,
             const std::string& tool = PALOMIRE_DEMO_UPDATE_TOOL) {
  // Single quotes keep spaces and tabs inside an argument, as in the trusted comment with its tab;
  // an argument must not hold a single quote itself. The tests rely on 0 for success and on
  // anything else for a refusal.
  std::string command = std::string("'") + PALOMIRE_PYTHON + "' '" + tool + "'";
  for (const auto& a : args) command += " '" + a + "'";
  return std::system(command.c_str());
}

// Decodes the files as the updater receives them (Base64 of each whole file) and verifies.
Result<void> verify(const std::string& public_key_file, const std::string& signature_file,
                    std::string_view message) {
  // Each stage returns its own error, so a file that can't be decoded isn't mistaken for a
  // signature that doesn't match.
  auto key = decode_minisign_public_key(base64_encode(public_key_file));
  if (!key) return std::unexpected(key.error());
  auto signature = decode_minisign_signature(base64_encode(signature_file));
  if (!signature) return std::unexpected(signature.error());
  return verify_minisign(*key, *signature, bytes_of(message));
}

// Gives each test its own folder and key pair, so no key is shared between tests.
class DemoUpdateTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture doesn't create the keys folder: keygen has to, and the permission test below
    // looks at the mode it gets.
    m_secret = (m_folder / "keys" / "update-key.pem").string();
    m_public = (m_folder / "update-key.pub").string();
    ASSERT_EQ(run_tool({"keygen", "--secret-key", m_secret, "--public-key", m_public}), 0);
  }

  // Must stay above m_folder, which is initialised from it; members are set up in the order of
  // their declaration.
  TempFolder m_temp;
  const fs::path m_folder = m_temp.path();
  std::string m_secret;
  std::string m_public;
};

TEST_F(DemoUpdateTool, SecretKeyIsPrivateToItsOwner) {
  // The mask leaves just the permission bits for owner, group and others: 0600 for the key file
  // and 0700 for its folder.
  EXPECT_EQ(fs::status(m_secret).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(fs::path(m_secret).parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);
}

// One row of the signing test: how to sign, what to change afterwards and whether the result
// should verify. The name becomes part of the test's name, so it keeps to letters, digits and
// underscores.
struct SigningCase {
  const char* name;
  bool legacy;         // "Ed" over the message instead of "ED" over its digest
  const char* tamper;  // what is changed after signing: "", "message", "comment", "key"
  bool verifies;
};

class DemoUpdateSigning : public DemoUpdateTool,
                          public ::testing::WithParamInterface<SigningCase> {};

TEST_F(DemoUpdateTool, TheReleaseStepSignsForItsVersionAndWritesBothManifestForms) {
  const fs::path package = m_folder / "palomire-2.14.0-linux-x86_64.tar.zst";
  const std::string message = "(\xb5/\xfd release package";
  write_file(package, message);
  ASSERT_EQ(run_tool({"sign", "--secret-key", m_secret, "--public-key", m_public, "--version",
                      "2.14.0", package.string()},
                     PALOMIRE_RELEASE_TOOL),
            0);
  // The tool puts the signature next to the package, under the package's full name plus
  // ".minisig".
  const std::string signature = read_file(package.string() + ".minisig");
  ASSERT_TRUE(verify(read_file(m_public), signature, message));
  auto decoded = decode_minisign_signature(base64_encode(signature));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->algorithm, MinisignAlgorithm::PrehashedEd);
  // The tab in front makes the version a field of its own, after another one, and not the tail of
  // some other text.
  EXPECT_NE(decoded->trusted_comment.find("\tversion:2.14.0"), std::string::npos)
      << decoded->trusted_comment;

  const fs::path out = m_folder / "manifests";
  // A package is given as name=URL=file: the name ends up in the platform key, the URL is
  // published as it stands, and the file is the local package whose signature goes into the
  // manifest.
  ASSERT_EQ(run_tool({"manifest", "--version", "2.14.0", "--out", out.string(), "--notes", "n",
                      "tar=https://example.com/p.tar.zst=" + package.string()},
                     PALOMIRE_RELEASE_TOOL),
            0);
  // The two forms carry the same entry: latest.json keeps it under its platform key, while the
  // file named after that key has version and signature at the top level. The signature is the
  // Base64 of the whole .minisig text.
  const Json latest = Json::parse(read_file(out / "latest.json"));
  const Json& entry = latest["platforms"]["linux-x86_64-tar"];
  EXPECT_EQ(entry["url"], "https://example.com/p.tar.zst");
  EXPECT_EQ(entry["signature"], base64_encode(signature));
  const Json dynamic = Json::parse(read_file(out / "linux-x86_64-tar.json"));
  EXPECT_EQ(dynamic["version"], "2.14.0");
  EXPECT_EQ(dynamic["signature"], entry["signature"]);
  // A package signed for another version is not published under this one.
  EXPECT_NE(run_tool({"manifest", "--version", "2.14.1", "--out", out.string(),
                      "tar=https://example.com/p.tar.zst=" + package.string()},
                     PALOMIRE_RELEASE_TOOL),
            0);
  // Nor is a secret key made where a commit could pick it up.
  const fs::path in_tree = fs::path(PALOMIRE_SOURCE_DIR) / "release-key-test.pem";
  EXPECT_NE(run_tool({"keygen", "--secret-key", in_tree.string(), "--public-key",
                      (m_folder / "k.pub").string()},
                     PALOMIRE_RELEASE_TOOL),
            0);
  // A failing exit code isn't enough: the refusal must also come before the key is written.
  EXPECT_FALSE(fs::exists(in_tree));
}

// Signs the untouched package, then changes at most one of the three inputs of verify: key,
// signature or message. The files on disk stay as the tool left them.
TEST_P(DemoUpdateSigning, VerifiesOnlyWhatWasSigned) {
  const SigningCase& c = GetParam();
  const fs::path package = m_folder / "package.bin";
  // 16 bytes of heading and 70000 of filler, 70016 in all, so the byte changed below at 40000 lies
  // well inside the filler.
  const std::string message = std::string("MZ demo package\n") + std::string(70000, '\x5a');
  write_file(package, message);
  std::vector<std::string> args = {"sign",
                                   "--secret-key",
                                   m_secret,
                                   "--public-key",
                                   m_public,
                                   "--trusted-comment",
                                   "timestamp:1\tversion:2.14.0"};
  if (c.legacy) args.push_back("--legacy");
  args.push_back(package.string());
  ASSERT_EQ(run_tool(args), 0);

  std::string public_key = read_file(m_public);
  std::string signature = read_file(package.string() + ".minisig");
  std::string signed_message = message;
  const std::string tamper = c.tamper;
  // Flips the lowest bit of a single byte: 0x5a becomes 0x5b and the length stays the same.
  if (tamper == "message") signed_message[40000] ^= 0x01;
  if (tamper == "comment") {
    const auto at = signature.find("version:2.14.0");
    ASSERT_NE(at, std::string::npos);
    // 14 is the length of "version:2.14.0", so only the last digit changes and the rest of the
    // signature file keeps its place.
    signature.replace(at, 14, "version:2.14.1");
  }
  // A second valid pair from the same tool: the key decodes well but isn't the one that signed,
  // which has an error text of its own.
  if (tamper == "key") {
    const std::string other = (m_folder / "other.pub").string();
    ASSERT_EQ(run_tool({"keygen", "--secret-key", (m_folder / "keys" / "other.pem").string(),
                        "--public-key", other}),
              0);
    public_key = read_file(other);
  }
  auto result = verify(public_key, signature, signed_message);
  EXPECT_EQ(result.has_value(), c.verifies) << (result ? "" : result.error_text());
  if (tamper == "key") {
    EXPECT_EQ(result.error_text(), kMinisignDifferentKey);
  } else if (tamper == "message" || tamper == "comment") {
    EXPECT_EQ(result.error_text(), kMinisignVerificationFailed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DemoUpdateSigning,
    ::testing::Values(SigningCase{"prehashed", false, "", true},
                      SigningCase{"legacy", true, "", true},
                      SigningCase{"prehashed_flipped_byte", false, "message", false},
                      SigningCase{"legacy_flipped_byte", true, "message", false},
                      SigningCase{"trusted_comment_edited", false, "comment", false},
                      SigningCase{"other_key", false, "key", false}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// What palomire-demo is built with and what the demo server offers must fit together: the
// manifests' signatures verify with the configured key, and the signed version is the announced
// one.
TEST_F(DemoUpdateTool, PreparedDemoPackageVerifiesWithTheDemoBuildKey) {
  const fs::path out = m_folder / "demo";
  ASSERT_EQ(run_tool({"prepare", "--out", out.string(), "--origin", "https://127.0.0.1:47443",
                      "--current-version", "2.13.1"}),
            0);
  const std::string pubkey_setting = read_file(out / "settings" / "pubkey");
  // The setting goes to the decoder as read, without trimming, so even an added newline would show
  // in this exact size.
  EXPECT_EQ(pubkey_setting.size(), 152u);
  auto key = decode_minisign_public_key(pubkey_setting);
  ASSERT_TRUE(key) << key.error_text();

  auto routes = parse_json(read_file(out / "routes.json"));
  ASSERT_TRUE(routes && routes->is_object());
  for (const char* name : {"manifest.json", "latest.json"}) {
    SCOPED_TRACE(name);
    auto manifest = parse_json(read_file(out / "updates" / name));
    ASSERT_TRUE(manifest);
    // Accepts both manifest forms: with "platforms" the first entry is taken, which counts on
    // there being one; otherwise the manifest is itself the entry.
    const Json& entry =
        manifest->contains("platforms") ? (*manifest)["platforms"].begin().value() : *manifest;
    const std::string url = entry["url"].get<std::string>();
    // Cuts off the origin passed to `prepare`, 23 characters, which leaves the path that
    // routes.json uses as its key.
    const std::string path = url.substr(std::string("https://127.0.0.1:47443").size());
    ASSERT_TRUE(routes->contains(path)) << path;
    // The route names the file the server would send, so the signature is checked against the
    // bytes a client would get.
    const std::string package = read_file((*routes)[path]["body_file"].get<std::string>());
    auto signature = decode_minisign_signature(entry["signature"].get<std::string>());
    ASSERT_TRUE(signature) << signature.error_text();
    auto verified = verify_minisign(*key, *signature, bytes_of(package));
    EXPECT_TRUE(verified) << verified.error_text();
    EXPECT_NE(
        signature->trusted_comment.find("\tversion:" + (*manifest)["version"].get<std::string>()),
        std::string::npos)
        << signature->trusted_comment;
  }
}

}  // namespace
}  // namespace palomire
