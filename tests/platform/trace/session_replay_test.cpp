// The recorded sessions, replayed through the headless bench: the window runs on the replayer,
// which answers from the trace and fails at the first request that is not the recorded one. So
// each session checks the exact bytes the tool sends, and the texts it makes of the answers.
//
// To record the sessions again from the simulated instrument, after a deliberate change of what
// the tool sends, run the disabled test that rewrites tests/platform/trace/data/*.jsonl:
//
//   build/tests/platform/trace/veltra_trace_tests --gtest_also_run_disabled_tests
//       --gtest_filter=RecordedSessions.DISABLED_RecordAgain
//
// (one command line) and look at the difference with git diff before committing it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/trace/recorder.h"
#include "platform/trace/replayer.h"
#include "platform/trace/trace_reader.h"
#include "sessions.h"
#include "sim/sim_driver.h"

namespace trace_test {
namespace {

using platform::trace::Recorder;
using platform::trace::Replayer;
using platform::trace::Trace;
using platform::trace::TraceReader;

const platform::trace::TraceOrigin kOrigin{.program = "veltra-updater on the headless bench",
                                           .version = VELTRA_VERSION};

// Runs the session against the simulated instrument, recording its trace at `path`.
Shown Record(const Session& session, const std::filesystem::path& path) {
  SessionBench sessionBench(session);
  sim::SimDriver simulator(sessionBench.bench.clock());
  simulator.Add();
  Recorder recorder(simulator, sessionBench.bench.clock());
  recorder.onProblem = [](const std::string& text) { ADD_FAILURE() << text; };
  EXPECT_TRUE(recorder.Start(path.string(), kOrigin));
  const Shown shown = sessionBench.Run(recorder);
  recorder.Finish();
  EXPECT_EQ(simulator.openHandles(), 0u);
  return shown;
}

// Runs the session on the replayer, which answers from a trace read line by line from its
// file or from one held in memory; `outcome` tells how the replay ended.
template <typename Source>
Shown Replay(const Session& session, Source source, std::string& outcome, bool& complete) {
  SessionBench sessionBench(session);
  Replayer replayer(std::move(source), &sessionBench.bench.clock());
  const Shown shown = sessionBench.Run(replayer);
  outcome = replayer.Outcome();
  complete = replayer.Complete();
  return shown;
}

std::unique_ptr<TraceReader> Open(const std::filesystem::path& path) {
  auto reader = std::make_unique<TraceReader>();
  std::string error;
  EXPECT_TRUE(reader->Open(path.string(), error)) << error;
  return reader;
}

TEST(RecordedSessions, ReplayWithTheTextsTheWindowMustShow) {
  for (const Session& session : Sessions()) {
    SCOPED_TRACE(session.name);
    std::string outcome;
    bool complete = false;
    const Shown shown = Replay(session, Open(DataPath(session)), outcome, complete);
    EXPECT_TRUE(complete) << outcome;
    EXPECT_EQ(outcome, "complete");
    SessionBench(session).ExpectShown(shown);
  }
}

// Recording does not change the session, and a fresh recording replays as it was recorded.
TEST(RecordedSessions, AFreshRecordingReplaysTheSameSession) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("veltra-trace-fresh-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const Session& session : Sessions()) {
    SCOPED_TRACE(session.name);
    const std::filesystem::path path = dir / (std::string(session.name) + ".jsonl");
    const Shown recorded = Record(session, path);
    SessionBench(session).ExpectShown(recorded);

    std::string outcome;
    bool complete = false;
    const Shown replayed = Replay(session, Open(path), outcome, complete);
    EXPECT_TRUE(complete) << outcome;
    EXPECT_EQ(replayed.logText, recorded.logText);
    EXPECT_EQ(replayed.logField, recorded.logField);
    EXPECT_EQ(replayed.consoleReport, recorded.consoleReport);
  }
  std::filesystem::remove_all(dir);
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A request that is not the recorded one fails the replay at once, and the failure names the
// call, what was recorded and what was asked.
TEST(RecordedSessions, AChangedRequestFailsTheReplayNamingTheDifference) {
  struct Case {
    const char* name = "";
    const char* session = "";
    Package package = Package::Sample;
    // Replaces the first occurrence of `from` in the trace by `to`.
    const char* from = "";
    const char* to = "";
    const char* difference = "";
  };
  const Case cases[] = {
      {.name = "a newer general application: the last image piece differs",
       .session = "burn",
       .package = Package::SampleNewerGeneralApp,
       .difference = "call 152 (trace line 153) differs: recorded control 0x220018 on handle "
                     "256, input of 368 bytes 9A 99 F7 25 BE 97 7A 4D ..., capacity 1; asked "
                     "control 0x220018 on handle 256, input of 368 bytes 9A 99 F7 25 BE 97 7A 4D "
                     "..., capacity 1; the inputs first differ at byte 364: recorded 23, asked 24"},
      {.name = "an edited line: the trace says the identity read enters the exchange mode",
       .session = "start",
       .from = R"("in":"07 01")",
       .to = R"("in":"07 05")",
       .difference = "call 9 (trace line 10) differs: recorded control 0x220018 on handle 256, "
                     "input 07 05, capacity 1; asked control 0x220018 on handle 256, input 07 01, "
                     "capacity 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session = SessionNamed(c.session);
    session.package = c.package;
    std::string text = ReadText(DataPath(session));
    if (*c.from != '\0') {
      const std::size_t at = text.find(c.from);
      ASSERT_NE(at, std::string::npos);
      text.replace(at, std::string(c.from).size(), c.to);
    }
    Trace trace;
    std::string error;
    ASSERT_TRUE(platform::trace::ParseTrace(text, trace, error)) << error;
    std::string outcome;
    bool complete = true;
    static_cast<void>(Replay(session, std::move(trace), outcome, complete));
    EXPECT_FALSE(complete);
    EXPECT_EQ(outcome, c.difference);
  }
}

// Records the sessions again into the source tree's data folder; see the top of this file.
TEST(RecordedSessions, DISABLED_RecordAgain) {
  for (const Session& session : Sessions()) {
    SCOPED_TRACE(session.name);
    SessionBench(session).ExpectShown(Record(session, DataPath(session)));
  }
}

}  // namespace
}  // namespace trace_test
