/*
 * Adapts the headless bench to the conformance Backend interface. Each input is handed to the
 * bench's scripted user, and then the script is run to its end, so every step is finished before
 * the next call. Problems returns the bench's own errors, and the factory below makes one bench
 * for each test.
 */
#include "testing/headless/bench.h"
#include "tests/platform/backend.h"

namespace conformance {

namespace {

// The headless bench: the user is its script, and each step runs the script to its end.
class BenchBackend final : public Backend {
 public:
  [[nodiscard]] const char* name() const override { return "bench"; }

  // The result of Open is dropped; the test checks the probe's window itself.
  void Open(platform::Dialog& dialog) override { (void)bench_.Open(dialog); }
  void Close(platform::Dialog& dialog) override { bench_.Destroy(dialog); }

  void Click(int id) override {
    bench_.user().Click(id);
    bench_.RunScript();
  }
  void Key(unsigned vk, unsigned modifiers, int presses) override {
    // The conformance modifier bits are mapped one by one onto the bench's bits, so the two sets
    // of values need not match.
    unsigned held = testing::headless::kNoModifier;
    if ((modifiers & kShift) != 0) held |= testing::headless::kShift;
    if ((modifiers & kCtrl) != 0) held |= testing::headless::kCtrl;
    if ((modifiers & kAlt) != 0) held |= testing::headless::kAlt;
    bench_.user().Key(vk, held, presses);
    bench_.RunScript();
  }
  void Type(int id, std::string_view text) override {
    bench_.user().Type(id, text);
    bench_.RunScript();
  }
  void Choose(int comboId, int index) override {
    bench_.user().SelectItem(comboId, index);
    bench_.RunScript();
  }
  void ClickRowBox(int listId, int row) override {
    bench_.user().TickRow(listId, row);
    bench_.RunScript();
  }
  void Pass(std::uint32_t ms) override {
    bench_.user().Wait(ms);
    bench_.RunScript();
  }

  [[nodiscard]] std::vector<std::string> Problems() override { return bench_.errors(); }

 private:
  testing::headless::Bench bench_;
};

}  // namespace

std::unique_ptr<Backend> MakeBenchBackend() {
  return std::make_unique<BenchBackend>();
}

}  // namespace conformance
