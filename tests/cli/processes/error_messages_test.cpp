// What veltra and veltra-sim say when they cannot do what they were asked, as the programs they
// are: every message names the file, instrument or word at fault and says what to do next, and
// the run ends with the exit code of its kind.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "tests/cli/processes/child_process.h"
#include "tools/sample_package.h"

namespace {

namespace fs = std::filesystem;
using namespace tests::cli_processes;

// The result of one run. exit stays -1 when Spawn gave no pid, and it is also -1 when ExitCode had
// to kill the child or it ended neither by exit nor by signal.
struct Ran {
  int exit = -1;
  std::string out;
  std::string err;
};

class ErrorMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so afterwards pattern holds the path of the folder it
    // created.
    char pattern[] = "/tmp/veltra-errors-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // Each case gets a fresh folder of its own, and both XDG_RUNTIME_DIR and XDG_DATA_HOME point
    // at it. So DevicesFolder() and SocketPath() below are where the tested programs and the
    // veltra-sim of this case are expected to meet.
    environment_ = EnvironmentIn(folder_);
  }

  void TearDown() override {
    // veltra-sim is quit and reaped before its folder is removed. The error_code form of
    // remove_all reports a failure there instead of throwing.
    StopServing();
    std::error_code error;
    fs::remove_all(folder_, error);
  }

  // Runs a program to its end with nothing on its standard input.
  Ran RunProgram(const char* program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const Child child = Spawn(argv, environment_);
    Ran ran;
    // Without a pid, out and err stay empty and exit stays -1, so the case fails on its exit-code
    // check rather than here.
    if (child.pid <= 0) return ran;
    ::close(child.in);
    // Both streams are read to their end, or until the time is up, before ExitCode waits, so the
    // child has closed its output as ExitCode expects.
    LineReader out(child.out);
    LineReader err(child.err);
    (void)out.ReadToEnd(ran.out);
    (void)err.ReadToEnd(ran.err);
    ran.exit = ExitCode(child.pid);
    return ran;
  }

  // veltra-sim serves one instrument in the folder's endpoint until the case ends.
  void Serve(const std::vector<std::string>& options) {
    // The case's options go after --quiet, so that, for example, "--fault refuse:identify" reaches
    // this veltra-sim.
    std::vector<std::string> args{VELTRA_SIM_PROGRAM, "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    sim_ = Spawn(args, environment_);
    // Serve returns void because gtest's ASSERT_* macros only return from the function they are
    // in; the case loop goes on after a failure here.
    ASSERT_GT(sim_.pid, 0);
    simOut_ = std::make_unique<LineReader>(sim_.out);
    std::string line;
    // The first line is awaited so that the case's program does not run before the socket exists.
    // Comparing it with SocketPath() also shows that veltra-sim took the endpoint from this
    // folder.
    ASSERT_TRUE(simOut_->Next(line)) << "veltra-sim did not start";
    ASSERT_EQ(line, "serving " + SocketPath()) << line;
  }

  // Holds the served instrument open, as the window would, so that it refuses the next open.
  void HoldOpen() {
    held_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most sizeof sun_path - 1 bytes into the zeroed address keeps the path terminated.
    std::strncpy(address.sun_path, SocketPath().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(held_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    char opened = 0;
    // One byte from veltra-sim is awaited before going on, so the open counts as held before the
    // case's program tries its own.
    ASSERT_EQ(::read(held_, &opened, 1), 1);
  }

  // Calling this twice does nothing the second time, because held_ and sim_ are reset. It runs
  // after every case and again in TearDown.
  void StopServing() {
    if (held_ >= 0) ::close(held_);
    held_ = -1;
    if (sim_.pid <= 0) return;
    const std::string quit = "quit\n";
    // After "quit", the output is drained to its end so that veltra-sim can finish and ExitCode
    // can reap it with exit 0.
    EXPECT_EQ(::write(sim_.in, quit.data(), quit.size()), static_cast<ssize_t>(quit.size()));
    std::string rest;
    (void)simOut_->ReadToEnd(rest);
    EXPECT_EQ(ExitCode(sim_.pid), 0);
    ::close(sim_.in);
    ::close(sim_.err);
    simOut_.reset();
    // With pid back at -1, the next case's Serve starts afresh and a later call returns early.
    sim_ = Child{};
  }

  std::string File(const std::string& name) const { return folder_ + "/" + name; }
  std::string DevicesFolder() const { return folder_ + "/veltra/devices"; }
  std::string SocketPath() const { return DevicesFolder() + "/sim0.sock"; }

 private:
  std::string folder_;
  std::vector<std::string> environment_;
  Child sim_;
  std::unique_ptr<LineReader> simOut_;
  int held_ = -1;
};

TEST_F(ErrorMessageTest, EachErrorNamesWhatIsAtFaultAndWhatToDoNextWithTheExitCodeOfItsKind) {
  // The first bytes of the sample package: its first record is cut short.
  const std::vector<std::uint8_t> sample = tools::BuildSamplePackage();
  // Forty bytes is the cut point, so cut.bin is only a true cut if the package is longer than
  // that.
  ASSERT_GT(sample.size(), 40u);
  std::ofstream(File("cut.bin"), std::ios::binary)
      .write(reinterpret_cast<const char*>(sample.data()), 40);
  std::ofstream(File("sample.bin"), std::ios::binary)
      .write(reinterpret_cast<const char*>(sample.data()),
             static_cast<std::streamsize>(sample.size()));

  // What runs before the program: nothing, a serving veltra-sim, or a veltra-sim whose instrument
  // this test holds open.
  enum class Before { Nothing, Serve, ServeAndHold };
  struct Case {
    const char* name = "";
    const char* program = VELTRA_PROGRAM;
    std::vector<std::string> args;
    Before before = Before::Nothing;
    std::vector<std::string> simOptions = {};  // of the veltra-sim that serves before
    int exit = 0;
    // On standard error, in this order: the thing at fault, then the next step.
    std::vector<std::string> says;
    // --json: standard output holds the error as an event.
    bool event = false;
  };
  // DevicesFolder() and SocketPath() already hold this test's folder here, because SetUp ran
  // first. File("") is the folder followed by "/", which is a directory.
  const Case cases[] = {
      {.name = "no instrument: where veltra looked and what to start",
       .args = {"list"},
       .exit = cli::EXIT_NO_INSTRUMENT,
       .says = {"no instrument found", DevicesFolder(), "Start veltra-sim", "--simulate"}},
      {.name = "no instrument, as an event",
       .args = {"--json", "info"},
       .exit = cli::EXIT_NO_INSTRUMENT,
       .says = {"no instrument found", DevicesFolder(), "Start veltra-sim"},
       .event = true},
      {.name = "an instrument another program holds",
       .args = {"info"},
       .before = Before::ServeAndHold,
       .exit = cli::EXIT_NO_INSTRUMENT,
       .says = {"instrument 0 (" + SocketPath() + ") is in use by another program",
                "close the program that holds it", "run veltra again"}},
      {.name = "an instrument that cannot be identified",
       .args = {"info"},
       .before = Before::Serve,
       .simOptions = {"--fault", "refuse:identify"},
       .exit = cli::EXIT_NO_INSTRUMENT,
       .says = {"instrument 0 (" + SocketPath() + ") opened but could not be identified",
                "switch it off and on again"}},
      {.name = "burn on an instrument another program holds",
       .args = {"burn", File("sample.bin")},
       .before = Before::ServeAndHold,
       .exit = cli::EXIT_NO_INSTRUMENT,
       .says = {"in use by another program", "close the program that holds it"}},
      {.name = "a directory as the package",
       .args = {"burn", File("")},
       .exit = cli::EXIT_PACKAGE_UNREADABLE,
       .says = {File("") + " is a directory, not a package file",
                "give the path of the package file"}},
      {.name = "a package that is not there",
       .args = {"burn", File("none.bin")},
       .exit = cli::EXIT_PACKAGE_UNREADABLE,
       .says = {File("none.bin") + " does not exist", "check the path"}},
      {.name = "a package cut short, in plain words",
       .args = {"burn", File("cut.bin")},
       .exit = cli::EXIT_PACKAGE_UNREADABLE,
       .says = {"the package " + File("cut.bin") + " is refused", "cut short",
                "get the package again"}},
      {.name = "an unknown subcommand",
       .args = {"frob"},
       .exit = cli::EXIT_USAGE,
       .says = {"'frob' is not a subcommand of veltra", "list, info, burn", "Run 'veltra --help'"}},
      {.name = "an unknown subcommand, as an event",
       .args = {"--json", "frob"},
       .exit = cli::EXIT_USAGE,
       .says = {"'frob' is not a subcommand of veltra", "Run 'veltra --help'"},
       .event = true},
      {.name = "an unknown subcommand of package",
       .args = {"package", "frob"},
       .exit = cli::EXIT_USAGE,
       .says = {"'frob' is not a subcommand of veltra package", "inspect, build",
                "Run 'veltra package --help'"}},
      {.name = "an unknown option of burn, as an event",
       .args = {"burn", "--fast", "--json"},
       .exit = cli::EXIT_USAGE,
       .says = {"--fast", "Run 'veltra burn --help'"},
       .event = true},
      {.name = "veltra-sim: an unknown control line",
       .program = VELTRA_SIM_PROGRAM,
       .args = {"--control", "frob"},
       .exit = 2,
       .says = {"--control 'frob'", "Run 'veltra-sim --help'"}},
      {.name = "veltra-sim: a value out of range",
       .program = VELTRA_SIM_PROGRAM,
       .args = {"--count", "0"},
       .exit = 2,
       .says = {"--count takes 1 to 64, not '0'", "Run 'veltra-sim --help'"}},
      {.name = "veltra-sim: an unknown option",
       .program = VELTRA_SIM_PROGRAM,
       .args = {"--frob"},
       .exit = 2,
       .says = {"--frob", "Run 'veltra-sim --help'"}},
      {.name = "veltra-sim: the instruments are served already",
       .program = VELTRA_SIM_PROGRAM,
       .args = {"--quiet"},
       .before = Before::Serve,
       .exit = 1,
       .says = {"another program serves " + SocketPath(), "stop it", "another --name or --dir"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before != Before::Nothing) Serve(c.simOptions);
    if (c.before == Before::ServeAndHold) HoldOpen();
    const Ran ran = RunProgram(c.program, c.args);
    // veltra-sim is stopped before the checks, so that the next case can serve on the same socket
    // path.
    StopServing();
    EXPECT_EQ(ran.exit, c.exit) << ran.err;
    const std::string program = fs::path(c.program).filename().string();
    // rfind(x, 0) == 0 tests for a prefix. For the program path of veltra-sim, the standard error
    // must start with "veltra-sim: ".
    EXPECT_EQ(ran.err.rfind(program + ": ", 0), 0u) << ran.err;
    std::size_t at = 0;
    for (const std::string& part : c.says) {
      // The search resumes where the previous part was found, so the parts must appear in the
      // listed order. For example, DevicesFolder() must come at or after "no instrument found".
      at = ran.err.find(part, at);
      EXPECT_NE(at, std::string::npos) << "\"" << part << "\" not in order in: " << ran.err;
      // Stopping at the first missing part keeps the next search from starting at npos.
      if (at == std::string::npos) break;
    }
    // The window's own texts stay the window's.
    EXPECT_EQ(ran.err.find("Filure"), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find("Unable to open file"), std::string::npos) << ran.err;
    if (!c.event) continue;
    // Only the last line of output is parsed. size() - 2 skips the final '\n', so rfind finds the
    // newline before the last line. With a single line it finds none, and npos + 1 wraps to 0.
    // Passing false makes parse return a discarded value instead of throwing on a malformed line.
    const nlohmann::json event = nlohmann::json::parse(
        ran.out.substr(ran.out.rfind('\n', ran.out.size() - 2) + 1), nullptr, false);
    if (!event.is_object()) {
      ADD_FAILURE() << "no event: " << ran.out;
      continue;
    }
    EXPECT_EQ(event.value("event", ""), "error") << ran.out;
    EXPECT_EQ(event.value("exit", -1), c.exit) << ran.out;
    // The event's message must contain at least the first thing at fault that standard error
    // names.
    EXPECT_NE(event.value("message", "").find(c.says.front()), std::string::npos) << ran.out;
  }
}

}  // namespace
