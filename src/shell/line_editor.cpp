#include "shell/line_editor.h"

#include <histedit.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <type_traits>
#include <utility>

namespace kelvane::shell {

namespace {

struct EditLineDeleter {
  void operator()(EditLine* el) const { el_end(el); }
};
struct HistoryDeleter {
  void operator()(History* history) const { history_end(history); }
};
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct LocaleFreer {
  void operator()(std::remove_pointer_t<locale_t>* locale) const { freelocale(locale); }
};
using LocalePtr = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleFreer>;

// A UTF-8 character-type locale: the user's when it is UTF-8, else C.UTF-8. Lines are UTF-8
// throughout the program, whatever the environment says.
LocalePtr Utf8Locale() {
  LocalePtr locale(newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr)));
  if (locale != nullptr && std::strcmp(nl_langinfo_l(CODESET, locale.get()), "UTF-8") == 0) {
    return locale;
  }
  return LocalePtr(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr)));
}

// Makes `locale` the calling thread's locale for a scope. Only the shell's thread is affected,
// and only while it is inside libedit, so nothing else in the program sees another locale.
class UseLocale {
 public:
  explicit UseLocale(locale_t locale)
      : previous_(locale != nullptr ? uselocale(locale) : nullptr) {}
  ~UseLocale() {
    if (previous_ != nullptr) uselocale(previous_);
  }
  UseLocale(const UseLocale&) = delete;
  UseLocale& operator=(const UseLocale&) = delete;

 private:
  const locale_t previous_;
};

// Keys that terminals send in more than one way, beyond those libedit binds itself.
constexpr const char* kBindings[][2] = {
    {"^R", "em-inc-search-prev"},  {"\x1b[H", "ed-move-to-beg"},
    {"\x1b[F", "ed-move-to-end"},  {"\x1bOH", "ed-move-to-beg"},
    {"\x1bOF", "ed-move-to-end"},  {"\x1b[1~", "ed-move-to-beg"},
    {"\x1b[4~", "ed-move-to-end"}, {"\x1b[7~", "ed-move-to-beg"},
    {"\x1b[8~", "ed-move-to-end"}, {"\x1b[3~", "ed-delete-next-char"},
    {"\x1b[1;5D", "ed-prev-word"}, {"\x1b[1;5C", "em-next-word"},
    {"\x1b[1;3D", "ed-prev-word"}, {"\x1b[1;3C", "em-next-word"},
    {"^I", "kelvane-complete"},    {"^C", "kelvane-interrupt"},
};

}  // namespace

struct LineEditor::State {
  LocalePtr locale;
  std::unique_ptr<std::FILE, FileCloser> input;
  std::unique_ptr<History, HistoryDeleter> history;
  // Ended before the history and the input it refers to.
  std::unique_ptr<EditLine, EditLineDeleter> el;
};

std::string DefaultHistoryPath() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return "";
  std::string path = home;
  if (!path.ends_with('/')) path += '/';
  return path + ".kelvane_history";
}

std::unique_ptr<LineEditor> LineEditor::Open(LineEditorOptions options) {
  auto editor = std::make_unique<LineEditor>(Passkey{}, std::move(options));
  State& state = *editor->state_;
  state.locale = Utf8Locale();
  if (state.locale == nullptr) return nullptr;
  const UseLocale use(state.locale.get());

  // libedit wants a stream for the terminal; its own copy of the descriptor keeps ours open.
  const int input_fd = ::dup(editor->options_.input_fd);
  if (input_fd < 0) return nullptr;
  state.input.reset(::fdopen(input_fd, "r"));
  if (state.input == nullptr) {
    ::close(input_fd);
    return nullptr;
  }
  state.history.reset(history_init());
  if (state.history == nullptr) return nullptr;
  HistEvent event;
  history(state.history.get(), &event, H_SETSIZE, kHistoryLines);
  if (!editor->options_.history_path.empty()) {
    // A missing or unreadable file leaves the history empty.
    history(state.history.get(), &event, H_LOAD, editor->options_.history_path.c_str());
  }

  state.el.reset(el_init("kelvane", state.input.get(), editor->options_.output, stderr));
  if (state.el == nullptr) return nullptr;
  EditLine* el = state.el.get();
  el_set(el, EL_CLIENTDATA, editor.get());
  el_set(el, EL_EDITOR, "emacs");
  el_set(el, EL_PROMPT, &LineEditor::Prompt);
  el_set(el, EL_HIST, history, state.history.get());
  el_set(el, EL_GETCFN, &LineEditor::ReadChar);
  // Ctrl-C reaches the editor as a key while a line is edited, instead of raising SIGINT.
  el_set(el, EL_SETTY, "-d", "-isig", nullptr);
  // The wide form keeps these static names: the narrow one copies them and never frees the
  // copies.
  el_wset(el, EL_ADDFN, L"kelvane-complete", L"Complete a keyword or name",
          &LineEditor::OnComplete);
  el_wset(el, EL_ADDFN, L"kelvane-interrupt", L"Discard the line", &LineEditor::OnInterrupt);
  for (const auto& [keys, function] : kBindings) el_set(el, EL_BIND, keys, function, nullptr);
  return editor;
}

LineEditor::LineEditor(Passkey, LineEditorOptions options)
    : options_(std::move(options)), state_(std::make_unique<State>()) {}

LineEditor::~LineEditor() {
  const UseLocale use(state_->locale.get());
  if (state_->history != nullptr && !options_.history_path.empty()) {
    HistEvent event;
    // A file that cannot be written is no reason to fail the end of a session.
    history(state_->history.get(), &event, H_SAVE, options_.history_path.c_str());
  }
  state_->el.reset();
  state_->history.reset();
  state_->input.reset();
}

LineEvent LineEditor::Next(std::string_view prompt, std::string* line) {
  if (end_ != InputEnd::kNone) return LineEvent::kEnded;
  prompt_ = prompt;
  const UseLocale use(state_->locale.get());
  if (StopRequested()) {
    end_ = InputEnd::kStopped;
    return LineEvent::kEnded;
  }
  // The window may have changed size while a statement ran.
  el_resize(state_->el.get());
  interrupted_ = false;
  // libedit would leave the terminal in its line mode until it reads the first key, after the
  // prompt is shown: keys typed right after the prompt (Ctrl-R, an arrow) would then reach the
  // terminal's own line editing. el_gets puts the line mode back when it returns.
  el_set(state_->el.get(), EL_PREP_TERM, 1);
  int count = 0;
  const char* text = el_gets(state_->el.get(), &count);
  if (stopped_) {
    end_ = InputEnd::kStopped;
  } else if (interrupted_) {
    return LineEvent::kInterrupted;
  } else if (text == nullptr || count <= 0) {
    end_ = read_failed_ ? InputEnd::kReadFailed : InputEnd::kEndOfInput;
  } else {
    line->assign(text, static_cast<std::size_t>(count));
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
    return LineEvent::kLine;
  }
  // The cursor still stands after the prompt; whatever is written next starts a line.
  std::fputc('\n', options_.output);
  std::fflush(options_.output);
  return LineEvent::kEnded;
}

void LineEditor::Remember(const std::string& entry) {
  const UseLocale use(state_->locale.get());
  HistEvent event;
  history(state_->history.get(), &event, H_ENTER, entry.c_str());
}

bool LineEditor::StopRequested() const {
  if (options_.stop_fd < 0) return false;
  pollfd entry{options_.stop_fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

std::size_t LineEditor::ScreenWidth() const {
  winsize size{};
  if (::ioctl(::fileno(options_.output), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

namespace {

LineEditor* EditorOf(EditLine* el) {
  void* data = nullptr;
  el_get(el, EL_CLIENTDATA, &data);
  return static_cast<LineEditor*>(data);
}

}  // namespace

int LineEditor::ReadChar(EditLine* el, wchar_t* out) {
  LineEditor* self = EditorOf(el);
  std::mbstate_t shift{};
  while (true) {
    pollfd fds[2] = {{self->options_.input_fd, POLLIN, 0}, {self->options_.stop_fd, POLLIN, 0}};
    if (::poll(fds, self->options_.stop_fd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      self->read_failed_ = true;
      return -1;
    }
    if (self->options_.stop_fd >= 0 && (fds[1].revents & POLLIN) != 0) {
      self->stopped_ = true;
      return 0;
    }
    char byte = 0;
    const ssize_t got = ::read(self->options_.input_fd, &byte, 1);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // A terminal that went away reads as its end.
      if (errno == EIO) return 0;
      self->read_failed_ = true;
      return -1;
    }
    if (got == 0) return 0;
    wchar_t character = 0;
    const std::size_t used = std::mbrtowc(&character, &byte, 1, &shift);
    if (used == static_cast<std::size_t>(-2)) continue;  // more bytes to come
    // A byte that cannot be read as UTF-8 shows as the replacement character.
    *out = used == static_cast<std::size_t>(-1) ? L'\uFFFD' : character;
    return 1;
  }
}

char* LineEditor::Prompt(EditLine* el) { return EditorOf(el)->prompt_.data(); }

unsigned char LineEditor::OnInterrupt(EditLine* el, int) {
  EditorOf(el)->interrupted_ = true;
  // Shows "^C" at the end of the line and ends it the way Enter does, so that the terminal is
  // left on a fresh line; Next then drops the line and reports the interruption.
  const LineInfoW* line = el_wline(el);
  el_cursor(el, static_cast<int>(line->lastchar - line->cursor));
  el_insertstr(el, "^C");
  el_push(el, "\n");
  return CC_REFRESH;
}

unsigned char LineEditor::OnComplete(EditLine* el, int) {
  LineEditor* self = EditorOf(el);
  const LineInfo* line = el_line(el);
  const std::string_view before(line->buffer,
                                static_cast<std::size_t>(line->cursor - line->buffer));
  const Completion completion =
      Complete(before, self->options_.vocabulary ? self->options_.vocabulary() : Vocabulary{});
  if (completion.candidates.empty()) return CC_ERROR;
  if (!completion.insertion.empty()) {
    return el_insertstr(el, completion.insertion.c_str()) == 0 ? CC_REFRESH : CC_ERROR;
  }
  // Nothing more in common: show the choices below the line, then the line again.
  const std::string list = "\n" + FormatCandidates(completion.candidates, self->ScreenWidth());
  std::fwrite(list.data(), 1, list.size(), self->options_.output);
  std::fflush(self->options_.output);
  return CC_REDISPLAY;
}

}  // namespace kelvane::shell
