// Learning and ignoring a misspelled word from a client page's context menu: the engine's own
// items need a selected word, which a right click into a text field does not make, so they are
// replaced by the program's, which find the word under the pointer themselves.
#include <fmt/format.h>

#include <memory>

#include "base/log.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_web_window.hpp"
#include "shell/personal_words.hpp"

namespace palomire {

namespace {

// A world of the program's own: the page's scripts neither see nor change what runs there.
constexpr const char* kWorld = "palomire-spelling";

// The word around the caret position at (x, y): in a text field its value, elsewhere the text
// node under the point. Letters, marks, digits, apostrophes and inner hyphens make a word.
// Called with the point: "(...)(x, y)".
constexpr const char* kWordAtPoint = R"JS(((x, y) => {
  const isWord = (c) => /[\p{L}\p{M}\p{N}'\u2019-]/u.test(c);
  const around = (text, at) => {
    let start = Math.min(at, text.length), end = start;
    while (start > 0 && isWord(text[start - 1])) start--;
    while (end < text.length && isWord(text[end])) end++;
    return text.slice(start, end).replace(/^[-'\u2019]+|[-'\u2019]+$/g, '').slice(0, 100);
  };
  const field = document.activeElement;
  if (field && (field.tagName === 'TEXTAREA' || field.tagName === 'INPUT') &&
      typeof field.selectionStart === 'number') {
    const r = field.getBoundingClientRect();
    if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom)
      return around(field.value, field.selectionStart);
  }
  const range = document.caretRangeFromPoint(x, y);
  if (!range || range.startContainer.nodeType !== Node.TEXT_NODE) return '';
  return around(range.startContainer.data, range.startOffset);
}))JS";

}  // namespace

void GtkApp::learn_word_at(const std::string& label, double x, double y, bool for_this_run) {
  auto target = window(label);
  if (!target) return;
  auto* w = static_cast<GtkWebWindow*>(target.get());
  const std::string script = fmt::format("{}({}, {})", kWordAtPoint, x, y);
  struct Ask {
    GtkApp* app;
    bool for_this_run;
  };
  webkit_web_view_evaluate_javascript(
      w->view(), script.c_str(), static_cast<gssize>(script.size()), kWorld, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
        GErrorPtr error;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out());
        std::string word;
        if (value) {
          if (jsc_value_is_string(value)) {
            GText text(jsc_value_to_string(value));
            word = text.get();
          }
          g_object_unref(value);
        }
        if (word.empty()) {
          log_warn(kSpellingLog, "no word under the pointer to learn");
          return;
        }
        GtkApp& app = *ask->app;
        std::vector<std::string> languages = app.settings().spelling_languages();
        if (languages.empty()) languages = locale_spelling_languages();
        if (!app.m_words) app.m_words = std::make_unique<PersonalWords>(personal_words_folder());
        if (auto r = app.m_words->add(word, languages, ask->for_this_run); !r) {
          log_warn(kSpellingLog, "the word is not kept: {}", r.error_text());
          return;
        }
        log_info(kSpellingLog, "{} for the spell checker: {}",
                 ask->for_this_run ? "ignored in this run" : "learned", word);
      },
      new Ask{this, for_this_run});
}

}  // namespace palomire
