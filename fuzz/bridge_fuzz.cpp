// libFuzzer target for the bridge's reader of page messages, on the headless back-end with the
// real bridge. Every "KEY" in the input becomes the invoke key, so that requests get past the key
// check. The bridge reads the page script's request shape without building a document and hands
// everything else to the full parse; the two must agree, so a message and the same request with
// its members in reverse order (which only the full parse reads) must get the same answer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/access_table.hpp"
#include "config/config.hpp"
#include "shell/headless/headless_testing.hpp"

namespace palomire {
namespace {

constexpr const char* kOrigin = "https://web.example";

class EchoService final : public Service {
 public:
  std::string_view name() const override { return "probe"; }
  std::map<std::string, CommandHandler> commands() override {
    return {{"echo", [](Invocation& inv) { inv.responder.resolve(inv.args); }}};
  }
};

HeadlessApp& app() {
  static HeadlessApp* instance = [] {
    auto config = std::make_shared<AppConfig>();
    config->product_name = "Palomire";
    config->client_base_url = std::string(kOrigin) + "/palomire/web/";
    auto table = std::make_shared<AccessTable>();
    table->allowed.push_back(GrantEntry{"plugin:probe|echo", OriginKind::Local, {"main"}, {}});
    config->access_table = table;
    AppSpec spec;
    spec.services.push_back(std::make_unique<EchoService>());
    spec.invoke_handler = [](Invocation&) { return false; };
    auto* made = new HeadlessApp();
    WindowOptions options;
    options.label = "main";
    if (!made->build(config, std::move(spec)) || !made->create_window(options)) std::abort();
    return made;
  }();
  return *instance;
}

// The reply envelope, or nullopt when the bridge gave none (a wrong key is not answered).
std::optional<std::string> answer(const std::string& message) {
  auto slot = app().page_send("main", kOrigin, message);
  return *slot;
}

std::string with_key(std::string_view input) {
  std::string out;
  const std::string& key = app().invoke_key();
  for (std::size_t pos = 0; pos < input.size();) {
    if (input.substr(pos, 3) == "KEY") {
      out += key;
      pos += 3;
    } else {
      out += input[pos++];
    }
  }
  return out;
}

}  // namespace
}  // namespace palomire

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace palomire;
  const std::string message = with_key({reinterpret_cast<const char*>(data), size});
  const auto first = answer(message);
  const auto request = parse_json(message);
  if (!request || !request->is_object() || request->size() < 2) return 0;
  Json reversed = Json::object();
  for (auto it = request->rbegin(); it != request->rend(); ++it) reversed[it.key()] = *it;
  const auto second = answer(reversed.dump());
  if (first != second) {
    std::fprintf(stderr, "the two readers disagree:\n  %s -> %s\n  %s -> %s\n", message.c_str(),
                 first.value_or("(no answer)").c_str(), reversed.dump().c_str(),
                 second.value_or("(no answer)").c_str());
    std::abort();
  }
  return 0;
}
