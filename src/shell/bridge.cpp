// The command bridge: what every page request goes through before anything runs.
#include "shell/bridge.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <optional>

#include "base/url.hpp"
#include "config/config.hpp"
#include "shell/command_args.hpp"

namespace palomire {

namespace {

// Channel messages above this size are fetched by the page instead of being pushed inline, so
// that evaluating a script in the page never carries megabytes.
constexpr std::size_t kInlineChannelLimit = 64UL * 1024;

// The page side of the bridge. It captures what it needs before any page script runs; the key
// lives only in this closure and is joined into the request text by concatenation, so no object
// holding it ever passes through something the page could have replaced (toJSON, JSON.stringify).
constexpr std::string_view kPageScriptTemplate = R"JS((() => {
  'use strict';
  if (window.__palomireBridge) return;
  const KEY = "@KEY@";
  const stringify = JSON.stringify, parse = JSON.parse, PromiseCtor = Promise;
  const callbacks = new Map();
  const channels = new Map();
  const pending = new Map();
  // Callback and channel ids start at a random place in every document (below 2^31, so that a
  // channel id stays a 32-bit number): a message the program sent just before the page was
  // replaced then finds no callback of the new page, instead of one of another event.
  const cryptoObj = window.crypto;
  const start = cryptoObj && cryptoObj.getRandomValues
      ? cryptoObj.getRandomValues(new Uint32Array(1))[0] >>> 1
      : Math.floor(Math.random() * 0x80000000);
  let nextId = 1 + start;

  // The transport, which the back-end's lines below set up: send(id, text) hands the program one
  // request text and returns a promise of its answer (the envelope, as text or parsed). A
  // transport whose answer is the promise of the message itself sets `numbered` to false: its
  // requests then carry no number, and their answers none either.
  let send = null;
  let numbered = true;
@TRANSPORT@

  // The engine's reply promise is passed on with one step that opens the envelope: no promise or
  // closure of our own per call, which matters when thousands are in flight.
  const thenOf = Function.prototype.call.bind(PromiseCtor.prototype.then);
  function unwrap(envelope) {
    let e;
    try { e = typeof envelope === 'string' ? parse(envelope) : envelope; }
    catch (err) { throw 'invalid reply from the program'; }
    if (e && e.ok) return e.value;
    throw e ? e.error : 'no reply';
  }
  function failed(err) { throw String((err && err.message) || err); }

  // For transports that deliver answers as messages: the answer to request `id`, once its reply
  // message came (see receive).
  function awaitReply(id) {
    return new PromiseCtor((resolve, reject) => pending.set(id, { resolve, reject }));
  }

  // A numbered request carries its number first, which the program puts into the answer.
  function invoke(cmd, args) {
    if (typeof cmd !== 'string') return PromiseCtor.reject('command must be a string');
    if (!send) return PromiseCtor.reject('the program bridge is not available');
    let body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const bytes = new Uint8Array(args instanceof ArrayBuffer ? args : args.buffer);
      body = '"bytes":' + stringify(Array.from(bytes));
    } else {
      body = '"args":' + (args === undefined ? '{}' : stringify(args));
    }
    const id = numbered ? nextId++ : 0;
    const text = (numbered ? '{"id":' + id + ',"cmd":' : '{"cmd":') + stringify(cmd) + ',"key":"' +
        KEY + '",' + body + '}';
    return thenOf(send(id, text), unwrap, failed);
  }

  class Channel {
    constructor(onmessage) {
      this.id = nextId++;
      this.onmessage = onmessage || (() => {});
      this.nextIndex = 0;
      this.queue = new Map();
      channels.set(this.id, this);
    }
    toJSON() { return '__CHANNEL__:' + this.id; }
  }

  function flush(ch) {
    while (ch.queue.has(ch.nextIndex)) {
      const payload = ch.queue.get(ch.nextIndex);
      ch.queue.delete(ch.nextIndex);
      ch.nextIndex++;
      try { ch.onmessage(payload); } catch (e) { console.error(e); }
    }
  }

  function receive(m) {
    if (typeof m === 'string') m = parse(m);
    if (!m) return;
    if (m.type === 'event') {
      const cb = callbacks.get(m.handler);
      if (cb) {
        try { cb({ event: m.event, id: m.id, payload: m.payload }); } catch (e) { console.error(e); }
      }
    } else if (m.type === 'channel') {
      const ch = channels.get(m.id);
      if (!ch) return;
      if (m.fetch) {
        invoke('plugin:__bridge|fetch_channel_data', { id: m.id, index: m.index })
            .then((p) => { ch.queue.set(m.index, p); flush(ch); });
      } else {
        ch.queue.set(m.index, m.payload);
        flush(ch);
      }
    } else if (m.type === 'reply') {
      const p = pending.get(m.id);
      if (p) { pending.delete(m.id); p.resolve(m); }
    }
  }

  async function listen(event, handler) {
    const cbId = nextId++;
    callbacks.set(cbId, handler);
    let id;
    try {
      id = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: cbId });
    } catch (e) { callbacks.delete(cbId); throw e; }
    return async () => {
      callbacks.delete(cbId);
      await invoke('plugin:event|unlisten', { event, eventId: id });
    };
  }

  function emit(event, payload) { return invoke('plugin:event|emit', { event, payload }); }
  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to', { target, event, payload });
  }

  const api = Object.freeze({ invoke, listen, emit, emitTo, Channel });
  Object.defineProperty(window, 'palomire', { value: api, enumerable: true });
  Object.defineProperty(window, '__palomireBridge', { value: Object.freeze({ receive }) });
})();
)JS";

}  // namespace

namespace {

// The same bytes as dumping {"type":"reply","id":…,"ok": …, "value"/"error": …}, written around
// the value's own text instead of copying the value into an envelope object first (every reply
// goes this way). The number of the request leads, so that a transport whose answers arrive as
// messages hands the text on as it is; without one, the envelope is {"ok": …}.
void append_envelope_head(std::string& out, std::optional<std::uint64_t> id) {
  if (id) {
    out += R"({"type":"reply","id":)";
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, *id).ptr;
    out.append(digits, end);
    out += ',';
  } else {
    out += '{';
  }
}

std::string envelope_ok(std::optional<std::uint64_t> id, const Json& value) {
  // Most answers are short (true, a number, a small object): one buffer of the usual size.
  std::string out;
  out.reserve(64);
  append_envelope_head(out, id);
  out += R"("ok":true,"value":)";
  out += dump_json(value);
  out += '}';
  return out;
}

std::string envelope_error(std::optional<std::uint64_t> id, const std::string& text) {
  std::string out;
  append_envelope_head(out, id);
  out += R"("ok":false,"error":)";
  out += dump_json(Json(text));
  out += '}';
  return out;
}

}  // namespace

// The arguments are not interchangeable: a is the text received and b the key expected. The loop
// runs over b, so the work depends on the expected key's length and not on what was sent.
bool keys_equal(std::string_view a, std::string_view b) {
  // Touches every byte of the expected key whatever the input, so timing tells nothing.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Past the end of a shorter input a zero stands in, which keeps the index in range. The result
    // is already settled by then, because unequal sizes have set diff to 1.
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
    // Differences are gathered with OR, so a later matching byte cannot clear an earlier mismatch,
    // and there is no early exit.
    diff |= x ^ static_cast<unsigned char>(b[i]);
  }
  return diff == 0;
}

std::string client_top_frame_only(std::string_view script, std::string_view client_origin) {
  // A block rather than a function, so that the script's own declarations keep their meaning.
  return "if (window.top === window && window.location.origin === " +
         dump_json(Json(std::string(client_origin))) + ") {\n" + std::string(script) + "\n}\n";
}

OriginKind origin_kind(std::string_view origin, const Url& client_base_url) {
  auto from = Url::parse(origin);
  if (!from) return OriginKind::Remote;
  auto a = from->origin();
  auto b = client_base_url.origin();
  if (a.opaque || b.opaque) return OriginKind::Remote;
  return a == b ? OriginKind::Local : OriginKind::Remote;
}

Result<Channel> channel_arg(Invocation& inv, std::string_view key) {
  // The contains test has to come first: args is not const here, and operator[] on a missing key
  // would insert a null member.
  if (!inv.args.is_object() || !inv.args.contains(key)) return fail(CommandArgs(inv).missing(key));
  const Json& value = inv.args[std::string(key)];
  if (!value.is_string()) return fail(fmt::format("invalid channel value for key {}", key));
  const std::string& text = value.get_ref<const std::string&>();
  // The prefix is what Channel.toJSON in the page script puts before the id. A window label is
  // needed too, because the channel's messages are addressed by it.
  if (!text.starts_with(kChannelArgPrefix) || !inv.window_label)
    return fail(fmt::format("invalid channel value for key {}", key));
  std::uint32_t id = 0;
  const char* first = text.data() + kChannelArgPrefix.size();
  const char* last = text.data() + text.size();
  // from_chars takes neither a sign nor leading blanks for an unsigned number and reports
  // overflow. With "__CHANNEL__:42" the id is 42; "42x" stops before the end and is refused, and
  // 4294967296 does not fit 32 bits.
  auto [ptr, ec] = std::from_chars(first, last, id);
  if (ec != std::errc() || ptr != last || first == last)
    return fail(fmt::format("invalid channel value for key {}", key));
  // The document number is fixed when the argument is read. Sends made after the window has loaded
  // another page then carry an outdated number, and send_channel_message refuses them.
  const std::uint64_t document = Bridge::of(*inv.app).current_document(*inv.window_label);
  return Channel(*inv.app, *inv.window_label, document, id);
}

Bridge::Bridge(App& app) : m_app(app) {}

std::string Bridge::page_script(std::string_view transport) const {
  std::string script(kPageScriptTemplate);
  script.replace(script.find("@KEY@"), 5, m_app.invoke_key());
  script.replace(script.find("@TRANSPORT@"), 11, transport);
  return script;
}

namespace {

// A request as the page's bridge script writes it: {"id":N,"cmd":"…","key":"…","args":…}.
struct RequestParts {
  std::optional<std::uint64_t> id;
  // These are views into the request text, so they are valid only as long as the message itself;
  // read_page_request copies what it keeps.
  std::string_view command;
  std::string_view key;
  std::string_view args;  // the JSON text of the arguments
};

// A request number longer than this is not one of the bridge script's (they stay below 2^53).
constexpr std::size_t kMaxIdDigits = 15;

// Reads a quoted text of printable ASCII without escapes, from just after its opening quote.
bool plain_text(std::string_view text, std::size_t& pos, std::string_view& out) {
  // On success pos ends just past the closing quote, where the next fixed piece of the request is
  // expected. From abc","key" it yields abc and leaves pos on the comma. On failure out is left as
  // it was.
  const std::size_t start = pos;
  for (; pos < text.size(); ++pos) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == '"') {
      out = text.substr(start, pos - start);
      ++pos;
      return true;
    }
    // A backslash would mean the text differs from its decoded value, so such requests are left to
    // the real parser instead of being compared raw.
    if (c < 0x20 || c > 0x7e || c == '\\') return false;
  }
  return false;
}

// Every request of the bridge script has this shape, so its command and key are found without
// parsing anything. What follows `"args":` is only known to be one JSON value once it has been
// parsed: until then the text may go on with more members (a second "key" among them), so this
// finding alone decides nothing; see read_page_request.
std::optional<RequestParts> scan_request(std::string_view text) {
  constexpr std::string_view kId = R"({"id":)";
  constexpr std::string_view kCommand = R"("cmd":")";
  constexpr std::string_view kKey = R"(,"key":")";
  constexpr std::string_view kArgs = R"(,"args":)";
  if (!text.ends_with('}')) return std::nullopt;
  RequestParts parts;
  std::size_t pos = 1;
  if (text.starts_with(kId)) {
    // Digits without a leading zero, up to 15 of them (a number page script counts exactly).
    pos = kId.size();
    const std::size_t digits = text.find_first_not_of("0123456789", pos);
    if (digits == std::string_view::npos || digits == pos || digits - pos > kMaxIdDigits ||
        (text[pos] == '0' && digits - pos > 1) || text[digits] != ',')
      return std::nullopt;
    std::uint64_t id = 0;
    std::from_chars(text.data() + pos, text.data() + digits, id);
    parts.id = id;
    pos = digits + 1;
  } else if (!text.starts_with('{')) {
    return std::nullopt;
  }
  if (text.substr(pos, kCommand.size()) != kCommand) return std::nullopt;
  pos += kCommand.size();
  if (!plain_text(text, pos, parts.command) || text.substr(pos, kKey.size()) != kKey)
    return std::nullopt;
  pos += kKey.size();
  if (!plain_text(text, pos, parts.key) || text.substr(pos, kArgs.size()) != kArgs)
    return std::nullopt;
  pos += kArgs.size();
  if (pos >= text.size()) return std::nullopt;
  parts.args = text.substr(pos, text.size() - 1 - pos);
  return parts;
}

// Reads the top-level members "cmd", "key" and "bytes" of a request of any shape while building
// nothing: the arguments are only stepped over. As when the text is parsed whole, the last of
// repeated members counts, and a member that is not a string counts as absent.
class RequestHeadReader {
 public:
  struct Head {
    std::optional<std::string> command;
    std::optional<std::string> key;
    std::optional<std::uint64_t> id;
    bool bytes_payload = false;
  } head;

  bool null() { return scalar(nullptr); }
  bool boolean(bool) { return scalar(nullptr); }
  bool number_integer(Json::number_integer_t) { return scalar(nullptr); }
  bool number_unsigned(Json::number_unsigned_t value) {
    if (m_depth == 1 && m_member == "id") {
      head.id = value < kMaxId ? std::optional(value) : std::nullopt;
      return true;
    }
    return scalar(nullptr);
  }
  bool number_float(Json::number_float_t, const std::string&) { return scalar(nullptr); }
  bool string(std::string& text) { return scalar(&text); }
  bool binary(Json::binary_t&) { return scalar(nullptr); }
  bool start_object(std::size_t) {
    if (m_depth == 1) member_value(nullptr);
    ++m_depth;
    return true;
  }
  bool start_array(std::size_t) {
    if (m_depth == 0) return false;  // a request is an object
    if (m_depth == 1) member_value(nullptr);
    ++m_depth;
    return true;
  }
  bool end_object() { return --m_depth, true; }
  bool end_array() { return --m_depth, true; }
  bool key(std::string& name) {
    if (m_depth == 1) m_member = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

 private:
  bool scalar(std::string* text) {
    if (m_depth == 0) return false;  // a request is an object
    if (m_depth == 1) member_value(text);
    return true;
  }
  // A value of the member m_member of the request object; `text` when it is a string.
  void member_value(std::string* text) {
    auto as_text = [&] { return text ? std::optional(std::move(*text)) : std::nullopt; };
    if (m_member == "id") {
      head.id.reset();  // a later "id" that is no request number
    } else if (m_member == "cmd") {
      head.command = as_text();
    } else if (m_member == "key") {
      head.key = as_text();
    } else if (m_member == "bytes") {
      head.bytes_payload = true;
    }
  }

  static constexpr std::uint64_t kMaxId = 1'000'000'000'000'000;  // 10^15: 15 digits at most

  // 0 is outside the request, 1 directly inside its object, and more than 1 inside a member's
  // value.
  std::size_t m_depth = 0;
  std::string m_member;
};

}  // namespace

PageRequest read_page_request(std::string_view message, std::string_view invoke_key) {
  // The script's shape with the right key: once the arguments parse as one value (under the
  // nesting limit of the whole text), the text holds no other members, so this is the request
  // the whole reading below would find. Any other outcome, a wrong key included, is left to the
  // whole reading: a later "key" member may still follow what looked like the arguments, and as
  // in every JSON object read here, the last of repeated members counts.
  if (auto parts = scan_request(message); parts && keys_equal(parts->key, invoke_key)) {
    PageRequest request;
    request.command = std::string(parts->command);
    request.id = parts->id;
    if (parts->args == "{}") return request;
    if (check_json_text(message)) {
      if (auto args = parse_json(parts->args)) {
        request.args = std::move(*args);
        return request;
      }
    }
  }
  return read_any_page_request(message, invoke_key);
}

PageRequest read_any_page_request(std::string_view message, std::string_view invoke_key) {
  PageRequest request;
  RequestHeadReader reader;
  const auto& head = reader.head;
  if (!read_json_events(message, reader) || !head.command) {
    request.status = PageRequest::Status::Invalid;
    return request;
  }
  request.command = *head.command;
  request.id = head.id;
  if (!head.key) {
    request.status = PageRequest::Status::NoKey;
    return request;
  }
  if (!keys_equal(*head.key, invoke_key)) {
    request.status = PageRequest::Status::WrongKey;
    request.key = *head.key;
    return request;
  }
  request.bytes_payload = head.bytes_payload;
  if (request.bytes_payload) return request;
  // Only now, with the key known good, is anything of the request built.
  auto whole = parse_json(message);
  if (!whole) {
    request.status = PageRequest::Status::Invalid;
    return request;
  }
  if (auto args = whole->find("args"); args != whole->end()) request.args = std::move(*args);
  return request;
}

void Bridge::receive(const std::string& label, const std::string& origin, std::string_view message,
                     std::function<void(const std::string&)> reply, const InvokeHandler& handler) {
  // The invoke key, before anything of the request is parsed: without it nothing runs; with a
  // wrong one the page gets no answer.
  PageRequest request = read_page_request(message, m_app.invoke_key());
  switch (request.status) {
    case PageRequest::Status::Admitted:
      break;
    case PageRequest::Status::Invalid:
      reply(envelope_error(request.id, "invalid bridge message"));
      return;
    case PageRequest::Status::NoKey:
      reply(envelope_error(request.id, "the request carries no invoke key"));
      return;
    case PageRequest::Status::WrongKey: {
      // Quoted and escaped: the text comes from the page and must not forge lines of its own.
      std::string line =
          fmt::format("palomire: bridge request for {} with an unknown invoke key: {}\n",
                      dump_json(Json(request.command)), dump_json(Json(request.key)));
      std::fputs(line.c_str(), stderr);
      return;
    }
  }
  std::string command = std::move(request.command);

  // Access control, before anything else looks at the request.
  OriginKind kind;
  {
    // Requests of one page carry the same origin text: the URL parser runs once per page.
    std::lock_guard lock(m_mutex);
    if (!m_last_origin || *m_last_origin != origin) {
      m_last_origin_kind = origin_kind(origin, m_app.config().client_base_url);
      m_last_origin = origin;
    }
    kind = m_last_origin_kind;
  }
  const AccessTable& table = *m_app.config().access_table;
  bool admitted = command == kFetchChannelDataCommand || table.admits(command, label, kind);
  if (!admitted) {
    reply(envelope_error(request.id, fmt::format("Command {} not allowed by ACL", command)));
    return;
  }

  App* app = &m_app;
  // Made whole at once: the request's arguments move in without an empty object made first.
  Invocation inv{
      .app = app,
      .command = std::move(command),
      .args = std::move(request.args),
      .bytes_payload = request.bytes_payload,
      .window_label = label,
      .responder =
          Responder([app, id = request.id, reply = std::move(reply)](bool ok, const Json& value) {
            std::string envelope =
                ok ? envelope_ok(id, value) : envelope_error(id, value.get<std::string>());
            if (app->on_main_thread()) {
              reply(envelope);
            } else {
              app->post_to_main([reply, envelope = std::move(envelope)] { reply(envelope); });
            }
          })};
  dispatch(std::move(inv), handler);
}

namespace {

// In a catch block: rejects the call with what was thrown.
void reject_thrown(const Invocation& inv) {
  try {
    throw;
  } catch (const std::exception& e) {
    inv.responder.reject(fmt::format("command {} failed: {}", inv.command, e.what()));
  } catch (...) {
    inv.responder.reject(fmt::format("command {} failed", inv.command));
  }
}

void run_here(const CommandHandler& handler, Invocation& inv) {
  try {
    handler(inv);
  } catch (...) {
    reject_thrown(inv);
  }
}

}  // namespace

void run_command(const Command& command, Invocation& inv) {
  switch (command.runs_on) {
    case RunsOn::MainThread:
      return run_here(command.handler, inv);
    case RunsOn::WorkerPool:
      return inv.app->spawn(
          [handler = command.handler, task = inv]() mutable { run_here(handler, task); });
  }
}

void Bridge::dispatch(Invocation inv, const InvokeHandler& handler) {
  try {
    if (inv.command == kFetchChannelDataCommand) {
      const CommandArgs args(inv);
      auto id = args.id("id", UINT32_MAX);
      auto index = args.id("index", UINT32_MAX);
      auto data = id && index
                      ? take_channel_data(*inv.window_label, static_cast<std::uint32_t>(*id),
                                          static_cast<std::uint32_t>(*index))
                      : std::nullopt;
      if (data) {
        inv.responder.resolve(std::move(*data));
      } else {
        inv.responder.reject("no such channel data");
      }
      return;
    }
    if (inv.command.starts_with("plugin:")) {
      std::string_view rest = std::string_view(inv.command).substr(7);
      auto bar = rest.find('|');
      if (bar == std::string_view::npos) {
        inv.responder.reject(fmt::format("invalid plugin command {}", inv.command));
        return;
      }
      const std::string_view plugin = rest.substr(0, bar);
      const std::string_view name = rest.substr(bar + 1);
      Service* service = m_app.service(plugin);
      if (!service) {
        inv.responder.reject(fmt::format("plugin {} not found", plugin));
        return;
      }
      // A service's command table is fixed: it is asked for once, not on every request.
      std::shared_ptr<const CommandTable> table;
      {
        std::lock_guard lock(m_mutex);
        auto& cached = m_command_tables[service];
        if (!cached) cached = std::make_shared<const CommandTable>(service->commands());
        table = cached;
      }
      const auto& commands = *table;
      auto it = commands.find(name);
      if (it == commands.end()) {
        inv.responder.reject(fmt::format("command {} not found in plugin {}", name, plugin));
        return;
      }
      run_command(it->second, inv);
      return;
    }
    if (!handler || !handler(inv)) {
      inv.responder.reject(fmt::format("command {} not found", inv.command));
    }
  } catch (...) {
    reject_thrown(inv);
  }
}

std::uint64_t Bridge::add_listener(const std::string& label, const std::string& event,
                                   std::uint64_t handler, std::optional<std::string> target) {
  std::uint64_t id;
  {
    std::lock_guard lock(m_mutex);
    // Two numbers are in play: handler is the callback id chosen by the page, while this id is
    // issued here and is what the page passes back to unlisten.
    id = m_next_listener_id++;
    m_listeners[label].push_back(PageListener{id, event, handler, std::move(target)});
  }
  // Called after the lock is released and with the listener already stored, so an event sent in
  // response can take the lock and find it.
  notify_page_listen(m_app, event, label);
  return id;
}

void Bridge::remove_listener(const std::string& label, std::string_view event, std::uint64_t id) {
  std::lock_guard lock(m_mutex);
  auto it = m_listeners.find(label);
  if (it == m_listeners.end()) return;
  // Both id and event must match. An unknown window or id is passed over silently, which also
  // covers an unlisten arriving after the page's listeners were forgotten.
  std::erase_if(it->second, [&](const PageListener& l) { return l.id == id && l.event == event; });
}

void Bridge::deliver_event(const std::optional<std::string>& target, const std::string& event,
                           const Json& payload) {
  // Messages are collected under the lock and posted after it, so posting cannot block on or
  // re-enter the listener table. A page with two listeners for the event gets two messages.
  std::vector<std::pair<std::string, Json>> messages;
  {
    std::lock_guard lock(m_mutex);
    for (auto& [label, list] : m_listeners) {
      // Without a target the event goes to the listeners of every window; with one, only to those
      // of the window bearing that label.
      if (target && label != *target) continue;
      for (auto& l : list) {
        if (l.event != event) continue;
        Json m = Json::object();
        m["type"] = "event";
        // The page script finds its callback by this number; "id" is merely handed on to the
        // callback as part of the event.
        m["handler"] = l.handler;
        m["event"] = event;
        m["id"] = l.id;
        m["payload"] = payload;
        messages.emplace_back(label, std::move(m));
      }
    }
  }
  // Results are dropped on purpose here: a page that cannot be reached must not keep the event
  // from the others.
  for (auto& [label, m] : messages) (void)m_app.post_to_page(label, m);
}

std::uint64_t Bridge::document_of(const std::string& label) const {
  // The caller must hold m_mutex. 0 stands for a window with no committed document.
  auto it = m_documents.find(label);
  return it == m_documents.end() ? 0 : it->second;
}

std::uint64_t Bridge::current_document(const std::string& label) {
  std::lock_guard lock(m_mutex);
  return document_of(label);
}

void Bridge::forget_page(const std::string& label) {
  // The caller must hold m_mutex. Listeners and stored channel data refer to ids of the old page's
  // script, which mean nothing to the next page.
  m_listeners.erase(label);
  std::erase_if(m_channel_data, [&](const auto& e) { return std::get<0>(e.first) == label; });
}

void Bridge::document_committed(const std::string& label) {
  std::lock_guard lock(m_mutex);
  forget_page(label);
  // The counter is shared by all windows and only goes up, so a window created again under an old
  // label does not get back a number that an old channel still holds.
  m_documents[label] = ++m_last_document;
}

void Bridge::forget_window(const std::string& label) {
  std::lock_guard lock(m_mutex);
  forget_page(label);
  // With the entry gone document_of gives 0, so a channel opened by document 3 of this window no
  // longer matches and its sends fail.
  m_documents.erase(label);
}

Result<void> Bridge::send_channel_message(const std::string& label, std::uint64_t document,
                                          std::uint32_t channel, std::uint32_t index,
                                          const Json& payload) {
  Json m = Json::object();
  m["type"] = "channel";
  m["id"] = channel;
  m["index"] = index;
  // The size measured is that of the JSON text, and the limit is included: 65536 bytes still go
  // inline, 65537 are stored for fetching. Writing out the payload happens before the lock is
  // taken.
  const bool inline_payload = dump_json(payload).size() <= kInlineChannelLimit;
  {
    std::lock_guard lock(m_mutex);
    // The check and the storing share one lock with document_committed. Otherwise the page could
    // change in between, and the payload would be stored after the cleanup meant to remove it.
    if (document_of(label) != document) return fail("the page of the channel has been replaced");
    if (!inline_payload) m_channel_data[{label, channel, index}] = payload;
  }
  if (inline_payload) {
    m["payload"] = payload;
  } else {
    m["fetch"] = true;
  }
  // Large data is stored before this notice goes out, so the fetch it triggers can find it.
  return m_app.post_to_page(label, m);
}

std::optional<Json> Bridge::take_channel_data(const std::string& label, std::uint32_t channel,
                                              std::uint32_t index) {
  std::lock_guard lock(m_mutex);
  auto it = m_channel_data.find({label, channel, index});
  if (it == m_channel_data.end()) return std::nullopt;
  // Data can be fetched once: it is moved out and its entry erased, which frees the memory, and a
  // second request for the same index is rejected.
  Json out = std::move(it->second);
  m_channel_data.erase(it);
  return out;
}

// ---- Responder and Channel ---------------------------------------------------------------------

struct Responder::State {
  std::mutex mutex;
  bool answered = false;
  Sink sink;
  // A handler that dropped its responder must not leave the page's promise pending forever.
  ~State() {
    // Runs when the last copy of the responder is gone. No lock is needed, since nobody else can
    // reach the state by then.
    if (!answered && sink) sink(false, Json("the command ended without an answer"));
  }
};

// Copies of a responder share one state, so whichever answers first uses up the answer for all of
// them.
Responder::Responder(Sink sink) : m_state(std::make_shared<State>()) {
  m_state->sink = std::move(sink);
}

Responder::Sink Responder::take_sink() const {
  // A responder that was default-constructed or moved from has no state; the empty sink makes
  // resolve and reject do nothing.
  if (!m_state) return {};
  std::lock_guard lock(m_state->mutex);
  if (m_state->answered) return {};
  m_state->answered = true;
  // The sink is handed out so that it is called after the lock is released. Marking answered first
  // makes later callers get an empty sink, even from another thread.
  return std::move(m_state->sink);
}

void Responder::resolve(Json value) const {
  if (auto sink = take_sink()) sink(true, std::move(value));
}

void Responder::reject(std::string text) const {
  if (auto sink = take_sink()) sink(false, Json(std::move(text)));
}

bool Responder::answered() const {
  // Without a state no answer can be delivered, so there is nothing left for the caller to do.
  if (!m_state) return true;
  std::lock_guard lock(m_state->mutex);
  return m_state->answered;
}

Channel::Channel(App& app, std::string window_label, std::uint64_t document, std::uint32_t id)
    : m_app(&app),
      m_window_label(std::move(window_label)),
      m_document(document),
      m_id(id),
      m_next_index(std::make_shared<std::atomic<std::uint32_t>>(0)) {}

Result<void> Channel::send(const Json& message) {
  // fetch_add gives each send its own index, also across threads. The page delivers by index, not
  // by arrival: if message 0 is large and has to be fetched, message 1 waits in the queue until 0
  // is there.
  std::uint32_t index = m_next_index->fetch_add(1);
  return Bridge::of(*m_app).send_channel_message(m_window_label, m_document, m_id, index, message);
}

}  // namespace palomire
