// The command bridge, back-end neutral: the page script, the invoke-key and access checks, routing
// to services and the program's dispatcher, replies, page event listeners and channel payloads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/url.hpp"
#include "config/access_table.hpp"
#include "shell/shell.hpp"

namespace palomire {

// The internal command with which the page fetches a channel message too large to push inline.
inline constexpr std::string_view kFetchChannelDataCommand = "plugin:__bridge|fetch_channel_data";
// Channel arguments travel as this prefix followed by the channel id.
inline constexpr std::string_view kChannelArgPrefix = "__CHANNEL__:";

// Decodes a channel argument (`args[key]`) of an invocation.
Result<Channel> channel_arg(Invocation& inv, std::string_view key);

// Whether `origin` (an origin or a page URL) is the client's own: same scheme, host and port as
// the client base URL; the path is not compared.
OriginKind origin_kind(std::string_view origin, const Url& client_base_url);

// `script` made to act only in the top frame, and only while it shows a document of
// `client_origin` (an origin's serialisation, "https://host[:port]"): for engines that run
// document-start scripts in every frame, child frames of other origins included. The test comes
// before anything of the script runs, so nothing of it (the invoke key above all) reaches another
// frame; page script cannot have changed `window.top` or `location` by then (both unforgeable).
std::string client_top_frame_only(std::string_view script, std::string_view client_origin);

// Constant-time comparison of two keys.
bool keys_equal(std::string_view a, std::string_view b);

// A page request as read before anything of it runs.
struct PageRequest {
  enum class Status {
    Admitted,  // the invoke key is right
    Invalid,   // not a JSON object with a "cmd" text
    NoKey,     // no "key" text
    WrongKey,  // `key` is the key it carried
  };
  Status status = Status::Admitted;
  std::string command;
  std::string key;
  // The request's number ("id", an integer of at most 15 digits), which its answer carries back.
  std::optional<std::uint64_t> id;
  bool bytes_payload = false;
  Json args = Json::object();
};

// Reads a request text of a page. The key is compared before the arguments are parsed or
// anything of the request is copied, so a frame without the key costs a scan of its text. A
// member given more than once counts with its last value, as in every JSON object the program
// reads. The page script's own shape is read by a shorter path; the outcome is that of
// read_any_page_request for every text.
PageRequest read_page_request(std::string_view message, std::string_view invoke_key);
// The same reading without the shorter path (for the tests that hold the two to one outcome).
PageRequest read_any_page_request(std::string_view message, std::string_view invoke_key);

class Bridge {
 public:
  explicit Bridge(App& app);
  static Bridge& of(App& app);
  static void notify_page_listen(App& app, const std::string& event, const std::string& label);

  // The script installed first in every web view: window.palomire over `transport`, the
  // back-end's lines that set `send(id, text)` (and, where answers and events arrive as messages,
  // hand them to `receive`); the rest of the script names no engine.
  std::string page_script(std::string_view transport) const;

  void receive(const std::string& label, const std::string& origin, std::string_view message,
               std::function<void(const std::string&)> reply, const InvokeHandler& handler);

  // Page listeners and channels belong to one document of a window. Documents are numbered
  // across the whole process, so that nothing of an old page ever matches a new one.
  std::uint64_t current_document(const std::string& label);
  void document_committed(const std::string& label);

  // Page listeners (main thread).
  std::uint64_t add_listener(const std::string& label, const std::string& event,
                             std::uint64_t handler, std::optional<std::string> target);
  void remove_listener(const std::string& label, std::string_view event, std::uint64_t id);
  // Delivers to page listeners; target = a window label, or every window.
  void deliver_event(const std::optional<std::string>& target, const std::string& event,
                     const Json& payload);
  void forget_window(const std::string& label);

  // Channel messages (any thread). A message for a document the window no longer shows fails.
  Result<void> send_channel_message(const std::string& label, std::uint64_t document,
                                    std::uint32_t channel, std::uint32_t index,
                                    const Json& payload);
  std::optional<Json> take_channel_data(const std::string& label, std::uint32_t channel,
                                        std::uint32_t index);

 private:
  void dispatch(Invocation inv, const InvokeHandler& handler);
  // With m_mutex held.
  std::uint64_t document_of(const std::string& label) const;
  void forget_page(const std::string& label);

  struct PageListener {
    std::uint64_t id;
    std::string event;
    std::uint64_t handler;
    std::optional<std::string> target;
  };

  App& m_app;
  std::mutex m_mutex;                                            // guards the maps below
  std::map<std::string, std::vector<PageListener>> m_listeners;  // by window label
  std::uint64_t m_next_listener_id = 1;
  std::map<std::string, std::uint64_t> m_documents;  // by window label; absent: the first one
  std::uint64_t m_last_document = 0;
  std::map<std::tuple<std::string, std::uint32_t, std::uint32_t>, Json> m_channel_data;
  std::map<const Service*, std::shared_ptr<const CommandTable>> m_command_tables;
  std::optional<std::string> m_last_origin;  // the origin text last checked, and its kind
  OriginKind m_last_origin_kind = OriginKind::Remote;
};

}  // namespace palomire
