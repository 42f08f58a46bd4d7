/*
 * Drives the bench's dialogs from a single dispatch step. DispatchNext runs due clock callbacks,
 * marks timers that fell due, then hands out one item: a posted command, else queued input, else
 * the oldest ready tick. NextTurn puts the script's Wait on top of that step. RunModal, RunPrompt
 * and RunScript each spin NextTurn and take the next action only when nothing is waiting. Nested
 * loops share one script, one timer list and both queues, so owners behind a modal keep getting
 * ticks.
 */
#include "testing/headless/bench.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/dialog_rules.h"

// The bench's message loop: timers on the virtual clock, one turn of the loop, and the modal
// loops of dialogs and prompts built from that turn, with the user's input delivered as a
// thread's message queue delivers it.
namespace testing::headless {

// ---- Timers ----

int Bench::SetTimer(BenchWindow& window, int timerId, unsigned periodMs) {
  // A refused id or a forced failure gives 0 and adds nothing to the timer log.
  if (timersFail_ || !platform::TimerIdAccepted(timerId)) return 0;
  const std::uint64_t now = clock_.NowMs();
  // The timer keeps the platform's adjusted period, while the log records the period asked for.
  const unsigned period = platform::TimerPeriodMs(periodMs);
  auto running = std::find_if(timerList_.begin(), timerList_.end(), [&](const Timer& t) {
    return t.window == &window && t.id == timerId;
  });
  timerLog_.push_back({TimerRecord::Op::Set, window.templateId(), timerId, periodMs, now,
                       running != timerList_.end()});
  // Setting a running timer again restarts it with the new period.
  if (running != timerList_.end()) {
    running->periodMs = period;
    running->nextFireMs = now + period;
    running->ready = false;
  } else {
    // A new timer takes the next order number, which breaks ties between ticks due at the same
    // moment; a restart keeps its old number.
    timerList_.push_back({&window, timerId, period, now + period, false, 0, timerOrder_++});
  }
  return timerId;
}

void Bench::KillTimer(BenchWindow& window, int timerId) {
  // The kill is logged even when no such timer ran, with running false, and any tick it had
  // waiting goes with it.
  const auto removed = std::erase_if(
      timerList_, [&](const Timer& t) { return t.window == &window && t.id == timerId; });
  timerLog_.push_back(
      {TimerRecord::Op::Kill, window.templateId(), timerId, 0, clock_.NowMs(), removed != 0});
}

void Bench::RefreshTimers() {
  const std::uint64_t now = clock_.NowMs();
  for (Timer& t : timerList_) {
    if (t.nextFireMs > now) continue;
    // However often it fell due, a timer has at most one tick waiting.
    if (!t.ready) {
      t.ready = true;
      t.readyAtMs = t.nextFireMs;
    }
    // Every period already passed is skipped. For example, with period 100, due at 100 and now
    // 350: (350-100)/100+1 = 3, so the next fire is 400, and the one waiting tick keeps readyAtMs
    // 100.
    t.nextFireMs += ((now - t.nextFireMs) / t.periodMs + 1) * t.periodMs;
  }
}

std::uint64_t Bench::NextTimerFireMs() const {
  std::uint64_t next = UINT64_MAX;
  for (const Timer& t : timerList_) next = std::min(next, t.nextFireMs);
  return next;
}

// ---- The message loop ----

Bench::Dispatched Bench::DispatchNext(Mode mode) {
  // Callbacks registered with At run first, so input they queue is seen in this same pass.
  clock_.RunDue();
  RefreshTimers();
  // Each call hands out only one item, and a posted command always goes before input and ticks.
  if (!posted_.empty()) {
    const Queued q = posted_.front();
    posted_.pop_front();
    SendCommand(*q.window, q.id);
    return Dispatched::Command;
  }
  if (!input_.empty()) {
    const Queued q = input_.front();
    input_.pop_front();
    switch (q.kind) {
      case Queued::Kind::Click:
        return DeliverClick(*q.window, q.id);
      case Queued::Kind::Close:
        // A close into a disabled window, such as an owner behind a modal, is consumed without
        // reaching the dialog.
        if (!q.window->enabled()) return Dispatched::Other;
        SendCommand(*q.window, platform::IDCANCEL);
        return Dispatched::Close;
      case Queued::Kind::Key:
        // Dispatched straight to the control, a key gets no dialog handling.
        if (mode == Mode::Loop) DeliverKey(*q.window, q.vk, q.modifiers, q.repeat);
        return Dispatched::Other;
      case Queued::Kind::Command:
        break;
    }
    return Dispatched::Other;
  }
  // Of the ready timers, the one that fell due earliest ticks; equal times go by creation order.
  auto due = timerList_.end();
  for (auto it = timerList_.begin(); it != timerList_.end(); ++it) {
    if (!it->ready) continue;
    if (due == timerList_.end() || it->readyAtMs < due->readyAtMs ||
        (it->readyAtMs == due->readyAtMs && it->order < due->order)) {
      due = it;
    }
  }
  if (due == timerList_.end()) return Dispatched::None;
  due->ready = false;
  BenchWindow& window = *due->window;
  const int id = due->id;
  // The tick is logged before the handler runs, so any Set or Kill the handler makes follows it in
  // timers().
  timerLog_.push_back({TimerRecord::Op::Tick, window.templateId(), id, 0, clock_.NowMs(), true});
  if (window.dialog_ != nullptr) window.dialog_->Dispatch({platform::Message::Kind::Timer, id});
  return Dispatched::Other;
}

bool Bench::StepWait() {
  // Only a Wait at the head of the script is handled here; other actions are left to the caller.
  if (user_.actions_.empty() || user_.actions_.front().kind != Action::Kind::Wait) return false;
  Action& wait = user_.actions_.front();
  const std::uint64_t now = clock_.NowMs();
  // The end time is fixed on the first step, so the wait counts from when the loop reached it.
  if (!wait.started) {
    wait.started = true;
    wait.untilMs = now + wait.ms;
  }
  if (now >= wait.untilMs) {
    user_.actions_.pop_front();
    return true;
  }
  // Idle time passes up to the next event: a tick falling due, a scheduled action, or the end.
  const std::uint64_t next = std::min({wait.untilMs, NextTimerFireMs(), clock_.NextCallbackMs()});
  // For example, a Wait of 600 reached at 1000 with a tick due at 1250: the clock moves to 1250,
  // the next turn dispatches the tick, and the wait ends at 1600. The max keeps the clock from
  // being asked to go back.
  clock_.AdvanceTo(std::max(next, now));
  return true;
}

Bench::Turn Bench::NextTurn() {
  // Waiting messages go before a scripted Wait, and both go before the next action, so an action
  // runs only on an idle queue.
  if (DispatchNext(Mode::Loop) != Dispatched::None) return Turn::Busy;
  if (StepWait()) return Turn::Busy;
  return user_.empty() ? Turn::ScriptDone : Turn::ActionDue;
}

Action Bench::TakeAction() {
  Action action = std::move(user_.actions_.front());
  user_.actions_.pop_front();
  return action;
}

int Bench::RunModal(platform::Dialog& dialog) {
  BenchWindow* window = Create(dialog);
  // Gives -1 when Create gives no window, and then no OnInitDialog runs.
  if (window == nullptr) return -1;
  Initialize(*window);
  while (!window->ended_) {
    switch (NextTurn()) {
      case Turn::Busy:
        break;
      case Turn::ActionDue:
        // The action leaves the script before it runs, so a nested loop opened by its handler
        // takes the actions after it.
        Perform(*window, TakeAction());
        break;
      case Turn::ScriptDone:
        // The user presses Esc. A dialog that still stays open is ended, so that a test cannot
        // hang.
        if (!window->exhaustCancelSent_) {
          window->exhaustCancelSent_ = true;
          SendCommand(*window, platform::IDCANCEL);
        } else {
          Error("template " + std::to_string(window->templateId()) +
                ": did not close when the script ran out");
          window->EndModal(platform::IDCANCEL);
        }
        break;
    }
  }
  // The result is read before Close detaches the window.
  const int result = window->result_;
  Close(*window);
  return result;
}

void Bench::Perform(BenchWindow& window, const Action& action) {
  const int t = window.templateId();
  switch (action.kind) {
    case Action::Kind::Click:
      DeliverClick(window, action.id);
      return;
    case Action::Kind::Type: {
      ControlState* c = window.Find(action.id, "Type");
      // Typing into a disabled or hidden control, or a disabled window, does nothing.
      if (c == nullptr || !window.enabled() || !c->enabled || !c->visible) return;
      if (c->kind == resources::ControlKind::Edit) {
        if ((c->style & resources::style::ES_READONLY) != 0) {
          Error(Where(t, action.id) + ": typed into a read-only field");
          return;
        }
        c->text.Assign(action.text);
      } else if (c->kind == resources::ControlKind::ComboBox) {
        c->text.Assign(action.text);
        c->selection.Typed();
      } else {
        Error(Where(t, action.id) + ": typed into a control without a text field");
        return;
      }
      window.focus_ = action.id;
      return;
    }
    case Action::Kind::SelectItem: {
      ControlState* c = window.FindKind(action.id, resources::ControlKind::ComboBox, "SelectItem");
      if (c == nullptr || !window.enabled() || !c->enabled || !c->visible) return;
      if (action.index < 0 || action.index >= static_cast<int>(c->items.size())) {
        Error(Where(t, action.id) + ": no entry " + std::to_string(action.index));
        return;
      }
      // For example, index 2 of three entries selects items[2] and shows its text in the field.
      c->selection.Select(action.index, static_cast<int>(c->items.size()));
      c->text.Assign(c->items[static_cast<std::size_t>(action.index)]);
      window.focus_ = action.id;
      return;
    }
    case Action::Kind::TickRow: {
      ControlState* c = window.FindKind(action.id, resources::ControlKind::ListView, "TickRow");
      if (c == nullptr || !window.enabled() || !c->enabled || !c->visible) return;
      if ((c->listExtendedStyle & platform::LVS_EX_CHECKBOXES) == 0) {
        Error(Where(t, action.id) + ": the list has no check boxes");
        return;
      }
      ListRow* row = window.Row(action.id, action.index, "TickRow");
      if (row == nullptr) return;
      // The row's state changes as a click on its box would change it; no command goes to the
      // dialog.
      row->state = platform::RowStateAfterBoxClick(row->state);
      window.focus_ = action.id;
      return;
    }
    case Action::Kind::Key:
      DeliverKey(window, action.vk, action.modifiers, false);
      // The keyboard's repeats come as input behind what is waiting; a command the first
      // key-down posted is handled before the next one.
      for (int i = 1; i < action.index; ++i) {
        // The index counts key-downs: 3 gives one now and two queued repeats, while 0 or 1 gives
        // only the first.
        input_.push_back({Queued::Kind::Key, &window, 0, action.vk, action.modifiers, true});
      }
      return;
    case Action::Kind::Close:
      // A close while this window is disabled behind a prompt or child is dropped.
      if (window.enabled()) SendCommand(window, platform::IDCANCEL);
      return;
    case Action::Kind::HoldKey:
    case Action::Kind::ReleaseKey:
      if (ModifierOf(action.vk) == kNoModifier) {
        Error("only Shift, Ctrl and Alt can be held, not key " + std::to_string(action.vk));
        return;
      }
      SetKeyDown(action.vk, action.kind == Action::Kind::HoldKey);
      return;
    case Action::Kind::ChooseFile:
    case Action::Kind::CancelFile:
      // These answers are taken only inside RunPrompt; here the action is reported and dropped.
      Error("template " + std::to_string(t) + ": a file dialog answer, but no file dialog is open");
      return;
    case Action::Kind::Wait:
      return;  // StepWait handles it
  }
}

Bench::Dispatched Bench::DeliverClick(BenchWindow& window, int id) {
  if (window.dialog_ == nullptr) return Dispatched::Other;
  ControlState* c = window.Find(id, "Click");
  if (c == nullptr) return Dispatched::Other;
  if (c->kind != resources::ControlKind::PushButton &&
      c->kind != resources::ControlKind::CheckBox) {
    Error(Where(window.templateId(), id) + ": clicked a control that is no button");
    return Dispatched::Other;
  }
  // The kind check comes first, so clicking a non-button is an error even when disabled, while a
  // disabled button drops the click silently.
  if (!window.enabled() || !c->enabled || !c->visible) return Dispatched::Other;
  window.focus_ = id;
  if (c->kind == resources::ControlKind::CheckBox) {
    // The box flips before SendCommand, so the handler reads the new state.
    c->check = c->check == platform::BST_CHECKED ? platform::BST_UNCHECKED : platform::BST_CHECKED;
  }
  SendCommand(window, id);
  return Dispatched::Command;
}

void Bench::DeliverKey(BenchWindow& window, unsigned vk, unsigned modifiers, bool repeat) {
  if (window.dialog_ == nullptr || !window.enabled()) return;
  // Alt and Ctrl are read through IsKeyDown while keyModifiers_ holds this key's modifiers.
  // Restoring the saved value keeps an outer key's modifiers when a nested loop delivers another
  // key.
  const unsigned saved = keyModifiers_;
  keyModifiers_ = modifiers;
  const platform::Msg msg = platform::KeyDownMessage({.vk = vk,
                                                      .alt = IsKeyDown(platform::VK_MENU),
                                                      .ctrl = IsKeyDown(platform::VK_CONTROL),
                                                      .autoRepeat = repeat});
  if (!window.dialog_->PreTranslateMessage(msg)) DialogKey(window, msg);
  keyModifiers_ = saved;
}

void Bench::DialogKey(BenchWindow& window, const platform::Msg& msg) {
  switch (platform::DialogKeyOf(msg)) {
    case platform::DialogKey::Cancel:
      SendCommand(window, platform::IDCANCEL);
      return;
    case platform::DialogKey::Enter: {
      const int target = platform::EnterButton(window.source_, window.FocusedPushButton());
      if (target == 0) {
        SendCommand(window, platform::IDOK);
        return;
      }
      // Enter presses the button where it is: the focus stays.
      const int focus = window.focus_;
      // DeliverClick moves the focus to the target, so the saved focus is put back.
      DeliverClick(window, target);
      window.focus_ = focus;
      return;
    }
    case platform::DialogKey::Tab:
      // Holding Shift reverses the Tab order.
      window.focus_ = window.NextTabStop(window.focus_, IsKeyDown(platform::VK_SHIFT));
      return;
    case platform::DialogKey::None:
      return;
  }
}

Bench::PromptAnswer Bench::RunPrompt(platform::Dialog* owner, bool fileDialog, std::string& path) {
  BenchWindow* ownerWindow = owner != nullptr ? FindOpen(*owner) : nullptr;
  // The count lets prompts and child dialogs nest over one owner; while it is above zero, clicks
  // and closes into the owner are dropped.
  if (ownerWindow != nullptr) ++ownerWindow->disableCount_;
  frames_.push_back({nullptr});
  // When the script holds no answer, a box counts as OK and a file dialog as Cancel.
  const PromptAnswer unanswered = fileDialog ? PromptAnswer::Cancel : PromptAnswer::Ok;
  PromptAnswer answer = unanswered;
  for (;;) {
    const Turn turn = NextTurn();
    // Waiting messages of every window are dispatched while the prompt is up; only a due action or
    // the script's end stops the loop.
    if (turn == Turn::Busy) continue;
    if (turn == Turn::ScriptDone) break;
    const Action& next = user_.actions_.front();
    const bool dismiss = next.kind == Action::Kind::Close ||
                         (next.kind == Action::Kind::Key && next.vk == platform::VK_ESCAPE);
    bool taken = true;
    if (fileDialog && next.kind == Action::Kind::ChooseFile) {
      answer = PromptAnswer::File;
      path = next.text;
    } else if (fileDialog && (next.kind == Action::Kind::CancelFile || dismiss)) {
      answer = PromptAnswer::Cancel;
    } else if (!fileDialog &&
               (dismiss || (next.kind == Action::Kind::Key && next.vk == platform::VK_RETURN) ||
                (next.kind == Action::Kind::Click && next.id == platform::IDOK))) {
      answer = PromptAnswer::Ok;
    } else {
      taken = false;  // meant for a window behind: the user answered the prompt first
    }
    // The prompt answers at the first action it sees, but only a taken action leaves the script.
    if (taken) user_.actions_.pop_front();
    break;
  }
  frames_.pop_back();
  if (ownerWindow != nullptr) --ownerWindow->disableCount_;
  return answer;
}

void Bench::DrainMessages() {
  for (;;) {
    const Dispatched d = DispatchNext(Mode::Drain);
    // It stops after one command or close, so the handler that drained can inspect the result;
    // ticks, keys and dropped input let it go on.
    if (d == Dispatched::None || d == Dispatched::Command || d == Dispatched::Close) return;
  }
}

void Bench::RunScript() {
  BenchWindow* window = Frontmost();
  if (window == nullptr) {
    Error("RunScript: no dialog is open");
    return;
  }
  // The window is the one frontmost at the start, even if an action opens another.
  while (!window->ended_) {
    const Turn turn = NextTurn();
    if (turn == Turn::ScriptDone) return;
    if (turn == Turn::ActionDue) Perform(*window, TakeAction());
  }
}

void Bench::Pump() {
  // Mode Loop gives queued keys dialog handling, unlike DrainMessages, and the script is never
  // touched.
  while (DispatchNext(Mode::Loop) != Dispatched::None) {
  }
}

}  // namespace testing::headless
