#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui.h"
#include "testing/headless/bench_clock.h"
#include "testing/headless/bench_window.h"
#include "testing/headless/scripted_user.h"

// The headless windowing backend: the test bench on which every dialog of the tool runs in a
// unit test, without a display and without real time.
//
//   testing::headless::Bench bench;                        // installs itself as the
//   platform::Host() bench.user().Click(resources::IDC_RELAY_START).Wait(600).Close();
//   RelayTestDialog dialog(&main);
//   dialog.DoModal();                             // runs the script, returns when it is done
//   EXPECT_EQ(bench.Text(resources::IDD_MAIN, resources::IDC_LOG), "...");
//
// What it models, because the dialogs rely on it:
// - One thread, one message queue. A modal run creates the window from its template, disables
//   the owner, runs OnInitDialog, then loops: posted commands first, then queued user input,
//   then due timer ticks; when nothing is waiting it performs the next action of the script.
//   When the script has run out and nothing is waiting, the dialog gets the standard cancel, as
//   if the user pressed Esc, so a test never hangs; one that still does not close is ended and
//   recorded as an error. The end of the run sends Destroy, kills the window's timers, detaches
//   the window and re-enables the owner.
// - Every nested modal loop (a console opened from the main window, a message box, the file
//   dialog) takes the next actions of the same script, and dispatches the messages of every
//   window meanwhile: the owner's timers go on ticking behind a modal dialog.
// - Time is a virtual clock. Sleep advances it and is recorded; the script's Wait advances it
//   as idle time, with each timer tick dispatched at its due time. A timer that falls due several
//   times while a handler sleeps gives one tick when the handler returns: ticks never queue up.
// - Keys: a key-down passes the dialog's PreTranslateMessage first; a true result swallows it.
//   Otherwise Esc is the standard cancel, Enter clicks the focused push button, else the first
//   push button with BS_DEFPUSHBUTTON in template order, else sends the standard OK; Tab moves
//   the focus through the tab stops. Other keys do nothing more. The focus starts on the first
//   tab stop when OnInitDialog returns true, and moves to what the user clicks or types into.
//   A key pressed with Alt and without Ctrl is a system key, which gets no dialog handling.
//   A key held down gives its first key-down at once; its auto-repeats wait in the queue as
//   input does, one loop pass apart, so that what one key-down posted is handled before the
//   next arrives.
// - Clicks: a click on a disabled or hidden control, or into a disabled window, never arrives.
//   An automatic check box toggles itself before its click reaches the handler.
// - The close box is the standard cancel (IDCANCEL), without PreTranslateMessage.
// - DrainMessages dispatches what is waiting (posted commands, queued input, due ticks) without
//   PreTranslateMessage, so queued keys do nothing there; it returns after a command (a posted
//   command or a click) or a close has been dispatched, or when nothing is left.
// - Message boxes and the file dialog are modal prompts over their owner. A prompt takes the
//   next script action when it is meant for it (see User); when the next action is something
//   else, or the script is empty, the user is taken to answer OK (box) or Cancel (file dialog)
//   and the action stays for the window behind.
// - Control state comes from the template: text, enabled, visible, check state, combo entries and
//   selection, list views with columns, extended styles, rows and state bits. Addressing a
//   control that the window does not have, or with an operation its kind does not support, is
//   recorded in errors(); tests assert that it stays empty.
//
// The parts: the scripted user (scripted_user.h), the clock (bench_clock.h), the window model
// (bench_window.h), and the loop with the platform's services and the record (here; the loop
// itself is bench_loop.cpp).
namespace testing::headless {

struct MessageBoxRecord {
  std::string text;
  std::string caption;
  int ownerTemplate = 0;  // 0 when the box had no owner
};

struct FieldWrite {
  int templateId = 0;
  int controlId = 0;
  // The field's text after the write: the start of a buffer that later appends may have grown.
  std::shared_ptr<const std::string> shown;
  std::size_t length = 0;
  bool append = false;  // AppendItemText, which sent only the new end

  [[nodiscard]] std::string_view text() const {
    return shown != nullptr ? std::string_view(*shown).substr(0, length) : std::string_view();
  }
};

struct TimerRecord {
  enum class Op { Set, Kill, Tick };
  Op op = Op::Set;
  int templateId = 0;
  int timerId = 0;
  unsigned periodMs = 0;  // Set: the period asked for
  std::uint64_t atMs = 0;
  bool running = false;  // Kill: whether the timer ran; Set: whether it replaced a running one
};

struct FileDialogRecord {
  int ownerTemplate = 0;
  std::string defaultExtension;
  std::string fileName;
  std::uint32_t flags = 0;
  std::string filter;
  std::string title;
};

struct DrawIconRecord {
  int templateId = 0;
  int x = 0;
  int y = 0;
  platform::IconHandle icon = 0;
};

class Bench final : public platform::Platform {
 public:
  // Installs the bench as the program's platform; the destructor uninstalls it.
  Bench();
  ~Bench() override;
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // platform::Platform
  int RunModal(platform::Dialog& dialog) override;
  void MessageBox(platform::Dialog* owner, std::string_view text) override;
  [[nodiscard]] bool IsKeyDown(unsigned vk) override;
  [[nodiscard]] bool OpenFileDialog(platform::Dialog* owner,
                                    const platform::FileDialogSpec& options,
                                    std::string& path) override;
  void DrainMessages() override;
  BenchClock& clock() override { return clock_; }
  [[nodiscard]] std::string ProgramPath() override { return programPath_; }
  [[nodiscard]] platform::IconHandle LoadIcon(int resourceId) override;
  void IconSize(int& width, int& height) override;

  // The script the modal loops consume.
  User& user() { return user_; }

  // Unit tests without a loop: Open creates the window, attaches it and runs OnInitDialog (false
  // when the template does not exist); Destroy sends Destroy, kills the window's timers and
  // detaches it. Call Destroy before the dialog goes out of scope.
  bool Open(platform::Dialog& dialog);
  void Destroy(platform::Dialog& dialog);
  // Runs the script against the frontmost dialog until the script is empty and nothing is
  // waiting, or that dialog has ended. It does not close the dialog at the end.
  void RunScript();
  // Dispatches everything that is waiting (posted commands, queued input with the dialog's
  // key handling, due ticks), as the modal loop does while it is idle.
  void Pump();
  // Sends the paint message to the open window of the template.
  void Paint(int templateId);

  // User input that arrives while a handler is busy: it waits in the queue for the frontmost
  // dialog until DrainMessages or the loop takes it.
  void QueueClick(int id);
  void QueueClose();
  void QueueKey(unsigned vk, unsigned modifiers = kNoModifier);
  // Runs `action` when the clock reaches `ms`, inside whatever sleep or wait passes that time;
  // for example to queue a click in the middle of an upload, or to unplug the instrument.
  void At(std::uint64_t ms, std::function<void()> action) { clock_.At(ms, std::move(action)); }
  // Holds a key down (Shift, Ctrl or Alt) for handlers called directly.
  void SetKeyDown(unsigned vk, bool down);

  void SetProgramPath(std::string path) { programPath_ = std::move(path); }
  // Makes SetTimer fail (return 0) from now on, or work again.
  void SetTimerFailure(bool fail) { timersFail_ = fail; }
  // The minimized state and client size of the open window of a template.
  void SetMinimized(int templateId, bool minimized);
  void SetClientSize(int templateId, int width, int height);

  // The open window of a template (the frontmost if several), else the last one closed, else
  // nullptr.
  [[nodiscard]] const BenchWindow* FindWindow(int templateId) const;
  [[nodiscard]] bool IsOpen(int templateId) const;

  // Control state of the window FindWindow gives; a missing window or control is an error and
  // gives the default value.
  [[nodiscard]] std::string Text(int templateId, int controlId);
  [[nodiscard]] bool Enabled(int templateId, int controlId);
  [[nodiscard]] bool Visible(int templateId, int controlId);
  [[nodiscard]] int Check(int templateId, int controlId);
  [[nodiscard]] int ComboSelection(int templateId, int controlId);
  [[nodiscard]] std::vector<std::string> ComboItems(int templateId, int controlId);
  [[nodiscard]] std::vector<ListColumn> ListColumns(int templateId, int controlId);
  [[nodiscard]] std::uint32_t ListExtendedStyle(int templateId, int controlId);
  [[nodiscard]] int ListRowCount(int templateId, int controlId);
  [[nodiscard]] std::vector<std::string> ListRowTexts(int templateId, int controlId, int row);
  [[nodiscard]] std::uint32_t ListRowState(int templateId, int controlId, int row);

  // The record, in order of events.
  [[nodiscard]] const std::vector<MessageBoxRecord>& messageBoxes() const { return boxes_; }
  [[nodiscard]] const std::vector<FieldWrite>& fieldWrites() const { return writes_; }
  [[nodiscard]] const std::vector<TimerRecord>& timers() const { return timerLog_; }
  [[nodiscard]] const std::vector<FileDialogRecord>& fileDialogs() const { return fileDialogs_; }
  [[nodiscard]] const std::vector<DrawIconRecord>& drawnIcons() const { return drawnIcons_; }
  [[nodiscard]] const std::vector<std::uint32_t>& sleeps() const { return clock_.sleeps(); }
  // Template ids of the dialogs created, in order.
  [[nodiscard]] const std::vector<int>& opened() const { return opened_; }
  // The texts of the message boxes, and the field writes to one control, for short assertions.
  [[nodiscard]] std::vector<std::string> MessageBoxTexts() const;
  [[nodiscard]] std::vector<std::string> WritesTo(int templateId, int controlId) const;
  [[nodiscard]] const std::vector<std::string>& errors() const { return errors_; }
  void ClearRecord();

 private:
  friend class BenchWindow;
  enum class Mode { Loop, Drain };
  enum class Dispatched { None, Command, Close, Other };
  struct Frame {
    BenchWindow* window;  // nullptr for a prompt (message box, file dialog)
  };
  struct Timer {
    BenchWindow* window;
    int id;
    unsigned periodMs;
    std::uint64_t nextFireMs;
    bool ready;
    std::uint64_t readyAtMs;
    std::uint64_t order;
  };
  struct Queued {
    enum class Kind { Command, Click, Close, Key };
    Kind kind;
    BenchWindow* window;
    int id;
    unsigned vk;
    unsigned modifiers;
    bool repeat;  // a key-down of auto-repeat
  };
  enum class PromptAnswer { Ok, Cancel, File };

  void Error(std::string message);
  BenchWindow* Create(platform::Dialog& dialog);
  void Initialize(BenchWindow& window);
  void Close(BenchWindow& window);
  BenchWindow* Frontmost() const;
  BenchWindow* FindOpen(const platform::Dialog& dialog) const;
  BenchWindow* FindOpenTemplate(int templateId) const;
  const ControlState* Inspect(int templateId, int controlId, const char* what);

  // Moves timers that fell due to ready, one tick each.
  void RefreshTimers();
  [[nodiscard]] std::uint64_t NextTimerFireMs() const;
  Dispatched DispatchNext(Mode mode);
  // Handles a Wait at the head of the script: true when it made progress.
  bool StepWait();
  // One turn of a modal loop: something waiting was dispatched or a scripted wait went on
  // (Busy), or the script's next action is due, or the script has run out.
  enum class Turn { Busy, ActionDue, ScriptDone };
  Turn NextTurn();
  // Takes the script's next action off the script.
  Action TakeAction();
  void Perform(BenchWindow& window, const Action& action);
  Dispatched DeliverClick(BenchWindow& window, int id);
  void DeliverKey(BenchWindow& window, unsigned vk, unsigned modifiers, bool repeat);
  void DialogKey(BenchWindow& window, const platform::Msg& msg);
  // The modal loop of a message box or the file dialog: returns how the user answered.
  PromptAnswer RunPrompt(platform::Dialog* owner, bool fileDialog, std::string& path);
  void SendCommand(BenchWindow& window, int id);

  int SetTimer(BenchWindow& window, int timerId, unsigned periodMs);
  void KillTimer(BenchWindow& window, int timerId);

  BenchClock clock_;
  User user_;
  std::vector<std::unique_ptr<BenchWindow>> open_;
  std::map<int, std::unique_ptr<BenchWindow>> closed_;
  std::vector<Frame> frames_;
  std::vector<Timer> timerList_;
  std::uint64_t timerOrder_ = 0;
  std::deque<Queued> posted_;
  std::deque<Queued> input_;
  unsigned heldModifiers_ = 0;
  unsigned keyModifiers_ = 0;  // those of the key being processed
  bool timersFail_ = false;
  std::string programPath_ = "C:\\Veltra\\veltra-updater.exe";

  std::vector<MessageBoxRecord> boxes_;
  std::vector<FieldWrite> writes_;
  std::vector<TimerRecord> timerLog_;
  std::vector<FileDialogRecord> fileDialogs_;
  std::vector<DrawIconRecord> drawnIcons_;
  std::vector<int> opened_;
  std::vector<std::string> errors_;
};

}  // namespace testing::headless
