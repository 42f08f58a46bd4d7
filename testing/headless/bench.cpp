/*
 * Runs dialogs without a screen for tests. The bench installs itself as the platform host for its
 * lifetime and opens dialogs from their resource templates into BenchWindows. It records message
 * boxes, file dialogs and opened templates. Open creates and initializes a window, and Destroy
 * closes it; queued clicks, keys and closes are tied to the window frontmost when queued. Closed
 * windows are kept by template id, so assertions can still read their controls after the dialog
 * ends. Misuse does not throw but appends to errors_, which ClearRecord empties along with the
 * other records.
 */
#include "testing/headless/bench.h"

#include <utility>

#include "resources/resource_ids.h"

namespace testing::headless {

namespace {

// The width and height IconSize reports, whatever icon is asked about.
constexpr int kSystemIconSize = 32;

}  // namespace

// ---- The bench ----

Bench::Bench() {
  // The host is set for the bench's lifetime and reset to null in the destructor.
  platform::SetHost(this);
}

Bench::~Bench() {
  platform::SetHost(nullptr);
}

void Bench::Error(std::string message) {
  errors_.push_back(std::move(message));
}

BenchWindow* Bench::Create(platform::Dialog& dialog) {
  // A dialog whose template id has no resource template is not opened: the error is recorded and
  // Open returns false.
  const resources::DialogTemplate* source = resources::FindDialogTemplate(dialog.templateId());
  if (source == nullptr) {
    Error("no dialog template " + std::to_string(dialog.templateId()));
    return nullptr;
  }
  open_.push_back(std::make_unique<BenchWindow>(*this, dialog, *source));
  opened_.push_back(source->id);
  // A modal dialog disables its owner until it ends.
  if (dialog.owner() != nullptr) {
    // The owner's count rises once per open owned dialog and Close lowers it, so an owner of two
    // open dialogs stays disabled until both have closed.
    if (BenchWindow* owner = FindOpen(*dialog.owner())) ++owner->disableCount_;
  }
  return open_.back().get();
}

void Bench::Initialize(BenchWindow& window) {
  // The frame is pushed before OnInitDialog, so the new window is already frontmost while it
  // initializes.
  frames_.push_back({&window});
  window.dialog_->Attach(&window);
  const bool focusFirstTabStop = window.dialog_->OnInitDialog();
  // The dialog_ check covers a dialog that closed itself inside OnInitDialog; focus moves to the
  // first tab stop only when OnInitDialog returns true.
  if (focusFirstTabStop && window.dialog_ != nullptr) window.focus_ = window.NextTabStop(0, false);
}

void Bench::Close(BenchWindow& window) {
  platform::Dialog* dialog = window.dialog_;
  // A second Close of the same window does nothing, since dialog_ is cleared below.
  if (dialog == nullptr) return;
  if (dialog->owner() != nullptr) {
    if (BenchWindow* owner = FindOpen(*dialog->owner())) --owner->disableCount_;
  }
  // Destroy reaches the dialog while it is still attached, before its timers and queued messages
  // are dropped.
  dialog->Dispatch({platform::Message::Kind::Destroy, 0});
  // The window's timers and waiting messages die with it.
  std::erase_if(timerList_, [&](const Timer& t) { return t.window == &window; });
  std::erase_if(posted_, [&](const Queued& q) { return q.window == &window; });
  std::erase_if(input_, [&](const Queued& q) { return q.window == &window; });
  dialog->Attach(nullptr);
  window.dialog_ = nullptr;
  std::erase_if(frames_, [&](const Frame& f) { return f.window == &window; });
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (it->get() != &window) continue;
    // The window moves to closed_, replacing any earlier closed window of the same template, so
    // FindWindow sees only the last one closed.
    closed_[window.templateId()] = std::move(*it);
    open_.erase(it);
    break;
  }
}

BenchWindow* Bench::Frontmost() const {
  // Newest frame first: the most recently initialized window still open is the frontmost.
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    if (it->window != nullptr) return it->window;
  }
  return nullptr;
}

BenchWindow* Bench::FindOpen(const platform::Dialog& dialog) const {
  for (const auto& w : open_) {
    if (w->dialog_ == &dialog) return w.get();
  }
  return nullptr;
}

BenchWindow* Bench::FindOpenTemplate(int templateId) const {
  // Newest first, so with two open windows of one template the later one is found.
  for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
    if ((*it)->templateId() == templateId) return it->get();
  }
  return nullptr;
}

const BenchWindow* Bench::FindWindow(int templateId) const {
  // An open window wins over a closed one of the same template.
  if (const BenchWindow* w = FindOpenTemplate(templateId)) return w;
  auto closed = closed_.find(templateId);
  return closed != closed_.end() ? closed->second.get() : nullptr;
}

bool Bench::IsOpen(int templateId) const {
  return FindOpenTemplate(templateId) != nullptr;
}

void Bench::SendCommand(BenchWindow& window, int id) {
  if (window.dialog_ != nullptr) window.dialog_->Dispatch({platform::Message::Kind::Command, id});
}

void Bench::MessageBox(platform::Dialog* owner, std::string_view text) {
  boxes_.push_back(
      {std::string(text), platform::kApplicationName, owner != nullptr ? owner->templateId() : 0});
  std::string unused;
  // The prompt's result and its text are ignored; a message box only needs to be dismissed.
  RunPrompt(owner, false, unused);
}

bool Bench::OpenFileDialog(platform::Dialog* owner, const platform::FileDialogSpec& options,
                           std::string& path) {
  // Null strings in the spec are recorded as empty text.
  auto text = [](const char* s) { return s != nullptr ? std::string(s) : std::string(); };
  fileDialogs_.push_back({owner != nullptr ? owner->templateId() : 0,
                          text(options.defaultExtension), text(options.fileName), options.flags,
                          text(options.filter), text(options.title)});
  std::string chosen;
  // Only a File answer fills path; any other leaves path unchanged and returns false.
  if (RunPrompt(owner, true, chosen) != PromptAnswer::File) return false;
  path = chosen;
  return true;
}

bool Bench::IsKeyDown(unsigned vk) {
  const unsigned modifier = ModifierOf(vk);
  // Only Shift, Ctrl and Alt can be down, either held through SetKeyDown or set in keyModifiers_;
  // any other key reads as up.
  return modifier != kNoModifier && ((heldModifiers_ | keyModifiers_) & modifier) != 0;
}

void Bench::SetKeyDown(unsigned vk, bool down) {
  const unsigned modifier = ModifierOf(vk);
  if (modifier == kNoModifier) {
    Error("only Shift, Ctrl and Alt can be held, not key " + std::to_string(vk));
    return;
  }
  heldModifiers_ = down ? heldModifiers_ | modifier : heldModifiers_ & ~modifier;
}

platform::IconHandle Bench::LoadIcon(int resourceId) {
  // Only the main icon exists, and only when it has images; its handle is the resource id itself,
  // and 0 means it could not be loaded.
  if (resourceId == resources::IDI_MAIN && !resources::MainIconImages().empty()) return resourceId;
  Error("no icon " + std::to_string(resourceId));
  return 0;
}

void Bench::IconSize(int& width, int& height) {
  width = kSystemIconSize;
  height = kSystemIconSize;
}

// ---- Tests without a loop ----

bool Bench::Open(platform::Dialog& dialog) {
  BenchWindow* window = Create(dialog);
  if (window == nullptr) return false;
  Initialize(*window);
  return true;
}

void Bench::Destroy(platform::Dialog& dialog) {
  BenchWindow* window = FindOpen(dialog);
  if (window == nullptr) {
    Error("Destroy: the dialog of template " + std::to_string(dialog.templateId()) +
          " is not open");
    return;
  }
  Close(*window);
}

void Bench::Paint(int templateId) {
  BenchWindow* window = FindOpenTemplate(templateId);
  if (window == nullptr || window->dialog_ == nullptr) {
    Error("Paint: no open window of template " + std::to_string(templateId));
    return;
  }
  window->dialog_->Dispatch({platform::Message::Kind::Paint, 0});
}

void Bench::QueueClick(int id) {
  if (BenchWindow* window = Frontmost()) {
    input_.push_back({Queued::Kind::Click, window, id, 0, 0, false});
  } else {
    Error("QueueClick: no dialog is open");
  }
}

void Bench::QueueClose() {
  if (BenchWindow* window = Frontmost()) {
    input_.push_back({Queued::Kind::Close, window, 0, 0, 0, false});
  } else {
    Error("QueueClose: no dialog is open");
  }
}

void Bench::QueueKey(unsigned vk, unsigned modifiers) {
  if (BenchWindow* window = Frontmost()) {
    input_.push_back({Queued::Kind::Key, window, 0, vk, modifiers, false});
  } else {
    Error("QueueKey: no dialog is open");
  }
}

void Bench::SetMinimized(int templateId, bool minimized) {
  if (BenchWindow* window = FindOpenTemplate(templateId)) {
    window->SetMinimized(minimized);
  } else {
    Error("SetMinimized: no open window of template " + std::to_string(templateId));
  }
}

void Bench::SetClientSize(int templateId, int width, int height) {
  if (BenchWindow* window = FindOpenTemplate(templateId)) {
    window->SetClientSize(width, height);
  } else {
    Error("SetClientSize: no open window of template " + std::to_string(templateId));
  }
}

// ---- Assertions ----

const ControlState* Bench::Inspect(int templateId, int controlId, const char* what) {
  // Open windows are searched first, then closed ones, so a test can read a dialog's last state
  // after it ended; each missing window or control is recorded as an error naming the asking
  // method.
  const BenchWindow* window = FindWindow(templateId);
  if (window == nullptr) {
    Error(std::string(what) + ": no window of template " + std::to_string(templateId));
    return nullptr;
  }
  const ControlState* c = window->Control(controlId);
  if (c == nullptr) Error(Where(templateId, controlId) + ": no such control (" + what + ")");
  return c;
}

std::string Bench::Text(int templateId, int controlId) {
  const ControlState* c = Inspect(templateId, controlId, "Text");
  return c != nullptr ? c->text.str() : std::string();
}

bool Bench::Enabled(int templateId, int controlId) {
  const ControlState* c = Inspect(templateId, controlId, "Enabled");
  return c != nullptr && c->enabled;
}

bool Bench::Visible(int templateId, int controlId) {
  const ControlState* c = Inspect(templateId, controlId, "Visible");
  return c != nullptr && c->visible;
}

int Bench::Check(int templateId, int controlId) {
  const ControlState* c = Inspect(templateId, controlId, "Check");
  // On a missing window or control the assertions return a neutral value (unchecked, selection -1,
  // empty text or lists, 0) besides the recorded error.
  return c != nullptr ? c->check : platform::BST_UNCHECKED;
}

int Bench::ComboSelection(int templateId, int controlId) {
  const ControlState* c = Inspect(templateId, controlId, "ComboSelection");
  return c != nullptr ? c->selection.index() : -1;
}

std::vector<std::string> Bench::ComboItems(int templateId, int controlId) {
  const ControlState* c = Inspect(templateId, controlId, "ComboItems");
  return c != nullptr ? c->items : std::vector<std::string>();
}

std::vector<ListColumn> Bench::ListColumns(int templateId, int controlId) {
  const ControlState* c = Inspect(templateId, controlId, "ListColumns");
  return c != nullptr ? c->columns : std::vector<ListColumn>();
}

std::uint32_t Bench::ListExtendedStyle(int templateId, int controlId) {
  const ControlState* c = Inspect(templateId, controlId, "ListExtendedStyle");
  return c != nullptr ? c->listExtendedStyle : 0;
}

int Bench::ListRowCount(int templateId, int controlId) {
  const ControlState* c = Inspect(templateId, controlId, "ListRowCount");
  return c != nullptr ? static_cast<int>(c->rows.size()) : 0;
}

std::vector<std::string> Bench::ListRowTexts(int templateId, int controlId, int row) {
  const ControlState* c = Inspect(templateId, controlId, "ListRowTexts");
  if (c == nullptr) return {};
  // A row outside 0 to count-1 is an error, and the caller gets an empty list rather than an
  // out-of-range read.
  if (row < 0 || row >= static_cast<int>(c->rows.size())) {
    Error(Where(templateId, controlId) + ": no row " + std::to_string(row));
    return {};
  }
  return c->rows[static_cast<std::size_t>(row)].texts;
}

std::uint32_t Bench::ListRowState(int templateId, int controlId, int row) {
  const ControlState* c = Inspect(templateId, controlId, "ListRowState");
  if (c == nullptr) return 0;
  if (row < 0 || row >= static_cast<int>(c->rows.size())) {
    Error(Where(templateId, controlId) + ": no row " + std::to_string(row));
    return 0;
  }
  return c->rows[static_cast<std::size_t>(row)].state;
}

std::vector<std::string> Bench::MessageBoxTexts() const {
  std::vector<std::string> texts;
  for (const MessageBoxRecord& box : boxes_) texts.push_back(box.text);
  return texts;
}

std::vector<std::string> Bench::WritesTo(int templateId, int controlId) const {
  std::vector<std::string> texts;
  for (const FieldWrite& w : writes_) {
    // Every write to that control, in order, from the records kept since the last ClearRecord.
    if (w.templateId == templateId && w.controlId == controlId) texts.emplace_back(w.text());
  }
  return texts;
}

void Bench::ClearRecord() {
  // Only records, errors and the clock's sleeps are reset; open windows, running timers and queued
  // input stay as they are.
  boxes_.clear();
  writes_.clear();
  timerLog_.clear();
  fileDialogs_.clear();
  drawnIcons_.clear();
  opened_.clear();
  errors_.clear();
  clock_.ClearSleeps();
}

}  // namespace testing::headless
