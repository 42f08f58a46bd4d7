// veltra end to end: the command line against simulated instruments served on the socket
// endpoint by veltra-sim's daemon, running in a thread of the test.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "cli/output.h"
#include "cli/package_tool.h"
#include "firmware/package_builder.h"
#include "firmware/signature_block.h"
#include "firmware/signing_keys.h"
#include "platform/clock.h"
#include "platform/socket/socket_driver.h"
#include "platform/trace/replayer.h"
#include "platform/trace/trace_reader.h"
#include "sim/daemon.h"
#include "sim/sim_driver.h"
#include "testing/fake/fake_driver.h"
#include "testing/fixtures/forwarding_driver.h"
#include "testing/fixtures/sim_daemon.h"
#include "tests/cli/run_in.h"
#include "tools/sample_package.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using cli_test::Capture;
using cli_test::RunIn;
using cli_test::RunResult;

// Each test gets a fresh temporary folder holding the sample package and a devices subfolder for
// the daemon's sockets; TearDown stops any daemon and removes the folder.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place and creates the directory, so the pattern must be a
    // writable array.
    char pattern[] = "/tmp/veltra-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // The burn record of the test's own burns lies in its folder.
    ::setenv("XDG_DATA_HOME", folder_.c_str(), 1);
    // The error_code overloads do not throw; a folder that cannot be made shows up later as a
    // failure to serve or open instruments.
    fs::create_directories(DevicesFolder(), error_);
    // owner_all makes the sockets folder accessible to its owner alone.
    fs::permissions(DevicesFolder(), fs::perms::owner_all, error_);
    samplePackage = folder_ + "/UpdateAppImg.bin";
    // An empty sample package would leave every burn test with nothing to burn, so setup stops
    // there.
    const std::vector<std::uint8_t> sample = tools::BuildSamplePackage();
    ASSERT_FALSE(sample.empty());
    std::ofstream(samplePackage, std::ios::binary)
        .write(reinterpret_cast<const char*>(sample.data()),
               static_cast<std::streamsize>(sample.size()));
  }

  void TearDown() override {
    // The daemon is stopped before its sockets folder is removed.
    StopDaemon();
    fs::remove_all(folder_, error_);
  }

  // Serves `count` instruments; their restarts and burns are short so that burns take
  // little real time.
  void StartDaemon(std::size_t count) {
    // count instruments are served from sockets in DevicesFolder, the same folder each Run's
    // SocketDriver enumerates.
    sim::DaemonOptions options;
    options.count = count;
    options.quiet = true;
    options.directory = DevicesFolder();
    options.instrument.timing.rebootMs = 150;
    options.instrument.timing.ictrlBurnMs = 150;
    std::string message;
    // The message returned by a failed start is printed with the assertion.
    ASSERT_TRUE(daemon_.Start(options, message)) << message;
  }

  void StopDaemon() { daemon_.Stop(); }

  // A control line for the daemon; it is carried out before the next request is answered.
  void Control(const std::string& line) {
    // The control line must be accepted; the 50 ms pause that follows leaves the daemon time to
    // apply it.
    ASSERT_TRUE(daemon_.Control(line));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Holds instrument `index` open, as another program would, so that it refuses the next open.
  int HoldOpen(std::size_t index) {
    // A raw Unix stream socket connects to the instrument's socket directly, bypassing veltra.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = daemon_.daemon().socketPath(index);
    // address was zero-filled and strncpy copies at most one byte less than sun_path, so the path
    // stays terminated even if it is long.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    char opened = 0;
    // The one-byte read waits for the daemon's answer to the open, so the instrument is held
    // before the function returns; the caller must close the descriptor.
    EXPECT_EQ(::read(fd, &opened, 1), 1);
    return fd;
  }

  // Runs veltra on the instruments the daemon serves, or on `driver` when one is given.
  RunResult Run(std::vector<std::string> args, bool (*interrupted)() = nullptr,
                platform::Driver* driver = nullptr) {
    // A fresh SocketDriver per run enumerates whatever the daemon serves at that moment.
    platform::socket::SocketDriver instruments(DevicesFolder());
    // A caller's driver replaces the socket one; the program path points into the test folder, and
    // interrupted is the optional interrupt check.
    return RunIn({.driver = driver != nullptr ? driver : &instruments,
                  .clock = &clock_,
                  .programPath = File("veltra"),
                  .interrupted = interrupted},
                 std::move(args));
  }

  std::string File(const std::string& name) const { return folder_ + "/" + name; }
  std::string DevicesFolder() const { return folder_ + "/devices"; }

  std::string samplePackage;

 private:
  // The test's temporary folder; everything a test writes lies under it.
  std::string folder_;
  // One sink for filesystem errors that setup and teardown choose not to act on.
  std::error_code error_;
  // The real clock used by every Run that does not bring its own.
  platform::SystemClock clock_;
  // Runs the simulator daemon that serves the instruments over sockets.
  testing::fixtures::SimDaemon daemon_;
};

// Splits output into lines and parses each as JSON without throwing, so a line that is not JSON
// becomes a discarded value for ExpectSchema to catch; for "a\nb" it gives two events, for "a\n"
// one and for "" none.
std::vector<json> Events(const std::string& out) {
  std::vector<json> events;
  std::size_t start = 0;
  while (start < out.size()) {
    // The last line may lack a newline: find then gives npos, substr takes the rest and start
    // jumps to the end.
    const std::size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    events.push_back(json::parse(line, nullptr, false));
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return events;
}

// The schema the README documents. Each event may take one of a few shapes; a shape names every
// field it may carry, with its kind, and whether it may be left out. An event must match one of
// its shapes exactly: no field missing, none of another kind, none undocumented.
enum class Kind { String, Integer, Boolean, Pair, Objects, Strings };
// Declared ahead because Field points to the Shape of an Objects field's items.
struct Shape;
struct Field {
  const char* name = "";
  Kind kind = Kind::String;
  bool optional = false;
  std::vector<std::string> words = {};  // what a String may hold; anything when empty
  // Only a pointer is kept, so the Shape passed to Objects must outlive the Field, as the local
  // shapes in ExpectSchema do.
  const Shape* items = nullptr;         // the shape of each object in an Objects field
};
struct Shape {
  std::vector<Field> fields;
};

// Why `object` does not match `shape`, or "" when it does.
std::string Mismatch(const json& object, const Shape& shape) {
  // A first pass rejects any key the shape does not name; a second checks each named field for
  // presence and kind, and the first problem found is returned.
  if (!object.is_object()) return "not an object";
  for (const auto& item : object.items()) {
    const bool documented = std::any_of(shape.fields.begin(), shape.fields.end(),
                                        [&](const Field& f) { return item.key() == f.name; });
    if (!documented) return "undocumented field " + item.key();
  }
  for (const Field& field : shape.fields) {
    if (!object.contains(field.name)) {
      if (field.optional) continue;
      return std::string(field.name) + " missing";
    }
    const json& v = object[field.name];
    bool ok = false;
    switch (field.kind) {
      case Kind::String:
        // A String with listed words must equal one of them; the comparison is between the json
        // value and each std::string.
        ok = v.is_string() &&
             (field.words.empty() ||
              std::find(field.words.begin(), field.words.end(), v) != field.words.end());
        break;
      case Kind::Integer:
        ok = v.is_number_integer();
        break;
      case Kind::Boolean:
        ok = v.is_boolean();
        break;
      case Kind::Strings:
        ok = v.is_array() &&
             std::all_of(v.begin(), v.end(), [](const json& s) { return s.is_string(); });
        break;
      case Kind::Pair:
        // Two integers exactly, such as a driver range of [5, 12].
        ok = v.is_array() && v.size() == 2 && v[0].is_number_integer() && v[1].is_number_integer();
        break;
      case Kind::Objects:
        // Each item is checked against the items' shape recursively; an item's own reason is
        // dropped and only this field is named.
        ok = v.is_array() && std::all_of(v.begin(), v.end(), [&](const json& item) {
               return Mismatch(item, *field.items).empty();
             });
        break;
    }
    if (!ok) return std::string(field.name) + " is not as documented";
  }
  return "";
}

// Builds a required String field, limited to words when they are given.
Field Str(const char* name, std::vector<std::string> words = {}) {
  return {.name = name, .kind = Kind::String, .words = std::move(words)};
}
Field Int(const char* name) {
  return {.name = name, .kind = Kind::Integer};
}
Field Bool(const char* name) {
  return {.name = name, .kind = Kind::Boolean};
}
Field Pair(const char* name) {
  return {.name = name, .kind = Kind::Pair};
}
Field Strings(const char* name) {
  return {.name = name, .kind = Kind::Strings};
}
Field Objects(const char* name, const Shape& items) {
  return {.name = name, .kind = Kind::Objects, .items = &items};
}
// Takes a copy of the field and marks it as one that may be left out.
Field Optional(Field field) {
  field.optional = true;
  return field;
}

// Checks each event against every shape documented for its name and fails with the reasons when
// none matches.
void ExpectSchema(const std::vector<json>& events) {
  const std::vector<std::string> slots{"general", "inputs"};
  const Field event = Str("event");
  // The shape of each image record in package inspection.
  const Shape record{{Int("offset"), Str("tag"), Optional(Str("slot", slots)), Str("version"),
                      Int("size"), Bool("loaded"), Optional(Str("note"))}};
  const Shape burnt{{Int("index"), Str("uid"), Str("result"), Int("exit")}};
  const Shape signature{
      {Int("offset"), Int("format"), Optional(Str("key")), Optional(Bool("verifies"))}};
  // Maps each event name to its alternative shapes; an event passes if any one of them matches it
  // exactly.
  const std::map<std::string, std::vector<Shape>> shapes = {
      {"instrument",
       {{{event, Int("index"), Str("path"), Str("status", {"opened"}), Str("driver"),
          Int("driverMinor"), Int("hardware"), Str("general"), Str("inputs"), Str("uid")}},
        {{event, Int("index"), Str("path"),
          Str("status", {"refused", "unidentified", "old driver"}), Optional(Str("driver"))}}}},
      {"package",
       {{{event, Str("path")}},
        {{event, Str("path"), Int("size"), Str("magic"), Bool("readable"),
          Optional(Int("hardware")), Optional(Pair("driverRange")), Optional(Str("verdict")),
          Objects("records", record), Optional(Objects("signatures", signature)),
          Optional(Str("signatureProblem")), Optional(Strings("keys")), Optional(Bool("trusted")),
          Int("trailingBytes")}},
        {{event, Str("path"), Strings("keys"), Optional(Objects("signatures", signature)),
          Optional(Str("signatureProblem")), Bool("trusted")}}}},
      {"step", {{{event, Str("slot", slots), Str("version"), Int("size"), Str("uid")}}}},
      {"progress",
       {{{event, Str("slot", slots), Str("stage", {"sending", "burning"}), Int("done"),
          Int("total")}}}},
      {"log", {{{event, Str("text")}}}},
      {"result",
       {{{event, Str("slot", slots), Bool("burnt"),
          Str("outcome", {"burnt", "failed", "unconfirmed"}), Str("uid")}},
        {{event, Str("path"), Bool("written")}}}},
      {"summary", {{{event, Int("count")}}, {{event, Objects("instruments", burnt), Int("exit")}}}},
      {"error", {{{event, Str("message"), Int("exit")}}}},
  };
  // The ASSERTs here end this helper only, not the calling test, which goes on to its own checks.
  for (const json& e : events) {
    ASSERT_FALSE(e.is_discarded()) << "a line is not JSON";
    ASSERT_TRUE(e.is_object());
    ASSERT_TRUE(e.contains("event") && e["event"].is_string()) << e.dump();
    const auto documented = shapes.find(e["event"].get<std::string>());
    ASSERT_NE(documented, shapes.end()) << "undocumented event " << e.dump();
    // While instruments burn side by side, each one's events also carry its index and UID.
    json bare = e;
    // The strip applies only to events with an unsigned index and a string UID; instrument events
    // keep both because their shapes name them.
    if (e["event"] != "instrument" && e.contains("index") && e["index"].is_number_unsigned() &&
        e.contains("uid") && e["uid"].is_string()) {
      bare.erase("index");
      // step and result events keep the UID, since their shapes list it.
      if (e["event"] != "step" && e["event"] != "result") bare.erase("uid");
    }
    // Reasons from every shape tried are joined with "; or "; a match clears them, e.g. a refused
    // instrument fails the first shape with "status is not as documented" and then matches the
    // second.
    std::string why;
    for (const Shape& shape : documented->second) {
      const std::string mismatch = Mismatch(bare, shape);
      if (mismatch.empty()) {
        why.clear();
        break;
      }
      why += (why.empty() ? "" : "; or ") + mismatch;
    }
    EXPECT_EQ(why, "") << e.dump();
  }
}

// One instrument is held open by another program, one does not answer its identify request, one
// does not give its UID; the listing names each as it is and goes on to the last.
TEST_F(CliTest, ListShowsEveryInstrumentAndGoesOnPastOnesThatRefuseOrCannotBeIdentified) {
  // Five instruments: index 1 held by another program, index 2 refusing its identify request,
  // index 3 refusing requests that begin 0303.
  StartDaemon(5);
  const int holder = HoldOpen(1);
  Control("@2 fault refuse identify");
  Control("@3 fault refuse 0303");
  // Listing goes on past the three troubled instruments and still exits OK.
  const RunResult listed = Run({"list"});
  EXPECT_EQ(listed.exit, cli::EXIT_OK);
  // Each line is index, then UID or status, then hardware, general and inputs versions and the
  // driver text, or the socket path when there is no driver text.
  for (const std::string& line : std::vector<std::string>{
           "0     VSIM001.03.00012345    0x3      1.34     1.02     Veltra measuring instrument "
           "driver V4.07\n",
           "1     refused       " + DevicesFolder() + "/sim1.sock\n",
           // Its own path: it gave no driver text, and the one before it is not its own.
           "2     unidentified  " + DevicesFolder() + "/sim2.sock\n",
           "3     unidentified  Veltra measuring instrument driver V4.07\n",
           "4     VSIM005.03.00012345    0x3      1.34     1.02",
       }) {
    EXPECT_NE(listed.out.find(line), std::string::npos) << line << "\nin\n" << listed.out;
  }

  // The JSON listing gives one event per instrument plus a closing summary.
  const RunResult json = Run({"list", "--json"});
  const std::vector<nlohmann::json> events = Events(json.out);
  ExpectSchema(events);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[1]["status"], "refused");
  EXPECT_EQ(events[2]["status"], "unidentified");
  // Index 2 gave no driver text, so its event leaves the optional driver field out.
  EXPECT_FALSE(events[2].contains("driver")) << events[2].dump();
  EXPECT_EQ(events[3]["status"], "unidentified");
  EXPECT_EQ(events[3]["driver"], "Veltra measuring instrument driver V4.07");
  EXPECT_EQ(events[4]["uid"], "VSIM005.03.00012345");
  EXPECT_EQ(events[5]["count"], 5);
  ::close(holder);
}

// Every burn leaves its rows in the burn record, whatever came of each image.
TEST_F(CliTest, ABurnLeavesItsRowsInTheBurnRecord) {
  // The first burn brings both images up to date; the second finds nothing newer and ends with
  // nothing to update.
  StartDaemon(1);
  ASSERT_EQ(Run({"burn", samplePackage}).exit, cli::EXIT_OK);
  ASSERT_EQ(Run({"burn", samplePackage}).exit, cli::EXIT_NOTHING_TO_UPDATE);
  // The history is listed as JSON; the summary event is set aside so only record rows remain.
  const RunResult listed = Run({"history", "--json"});
  ASSERT_EQ(listed.exit, cli::EXIT_OK) << listed.err;
  std::vector<json> rows;
  for (const json& e : Events(listed.out)) {
    if (e.value("event", "") != "summary") rows.push_back(e);
  }
  // Four rows: two images from each of two runs.
  ASSERT_EQ(rows.size(), 4u) << listed.out;
  // Newest first: the second run's skipped images, then the first run's burnt ones.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].dump());
    const json& row = rows[i];
    const bool general = row["slot"] == "general";
    EXPECT_EQ(row["uid"], "VSIM001.03.00012345");
    // Rows 0 and 1 are the second run's skips, whose before-versions are already 1.35 and 1.03;
    // rows 2 and 3 are the first run's burns, from 1.34 and 1.02 to 1.35 and 1.03.
    EXPECT_EQ(row["outcome"], i < 2 ? "skipped" : "burnt");
    EXPECT_EQ(row["exit_code"], i < 2 ? cli::EXIT_NOTHING_TO_UPDATE : cli::EXIT_OK);
    EXPECT_EQ(row["image_version"], general ? "1.35" : "1.03");
    EXPECT_EQ(row["version_before"],
              i < 2 ? (general ? "1.35" : "1.03") : (general ? "1.34" : "1.02"));
    if (i >= 2) {
      EXPECT_EQ(row["version_after"], general ? "1.35" : "1.03");
    }
    EXPECT_EQ(row["package"], samplePackage);
    // Both hashes are SHA-256 in hex, 64 characters long.
    EXPECT_EQ(row["package_sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(row["image_sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(row["hw_version"], 3);
    if (i >= 2) {
      EXPECT_NE(row["log"].get<std::string>().find(general ? "general app. image burning succeed."
                                                           : "Burn image."),
                std::string::npos);
    }
  }
  // A record that cannot be written refuses the burn, unless asked to go without it.
  const RunResult refused = Run({"--history", "/proc/no-such/record.db", "burn", samplePackage});
  // A record under a path that cannot be created stops the burn with a file error, and the message
  // points to --no-history.
  EXPECT_EQ(refused.exit, cli::EXIT_FILE_ERROR) << refused.err;
  EXPECT_NE(refused.err.find("--no-history"), std::string::npos) << refused.err;
  ::setenv("VELTRA_HISTORY", "/proc/no-such/record.db", 1);
  // VELTRA_HISTORY takes the same path as --history and ends the same way.
  EXPECT_EQ(Run({"burn", samplePackage}).exit, cli::EXIT_FILE_ERROR);
  // Without a record the burn goes ahead; the instrument already runs the package, so nothing is
  // updated.
  EXPECT_EQ(Run({"--no-history", "burn", samplePackage}).exit, cli::EXIT_NOTHING_TO_UPDATE);
  ::unsetenv("VELTRA_HISTORY");
}

// Eight instruments burnt side by side, each over a driver of its own, the fourth failing: every
// other one ends burnt, and every line and event names the instrument it belongs to.
TEST_F(CliTest, BurnAllSideBySideKeepsEachInstrumentsStoryItsOwn) {
  // Eight instruments, with index 3 refusing its burn.
  StartDaemon(8);
  Control("@3 fault refuse burn");
  const std::string folder = DevicesFolder();
  // The listing driver enumerates the instruments; newDriver gives each instrument's burn a
  // SocketDriver of its own.
  platform::socket::SocketDriver listing(folder);
  platform::SystemClock clock;
  const RunResult burn = RunIn(
      {.driver = &listing,
       .clock = &clock,
       .programPath = File("veltra"),
       .newDriver = [folder] { return std::make_unique<platform::socket::SocketDriver>(folder); }},
      {"burn", samplePackage, "--all", "--json"});
  // One failed instrument makes the run as a whole end with a burn failure.
  EXPECT_EQ(burn.exit, cli::EXIT_BURN_FAILED) << burn.err;
  const std::vector<json> events = Events(burn.out);
  ExpectSchema(events);
  // Index 0 gives "VSIM001.03.00012345"; a single digit holds for the eight indices used here.
  const auto uidOf = [](std::size_t index) {
    return "VSIM00" + std::to_string(index + 1) + ".03.00012345";
  };
  std::map<std::size_t, std::vector<std::string>> results;
  for (const json& e : events) {
    // package and summary events belong to the run, not to an instrument, and carry no index.
    if (e["event"] == "package" || e["event"] == "summary") continue;
    ASSERT_TRUE(e.contains("index") && e.contains("uid")) << e.dump();
    const std::size_t index = e["index"].get<std::size_t>();
    EXPECT_EQ(e["uid"], uidOf(index)) << e.dump();
    if (e["event"] == "result") results[index].push_back(e["outcome"].get<std::string>());
  }
  // A missing index would read as an empty list and fail the comparison.
  for (std::size_t index = 0; index < 8; ++index) {
    SCOPED_TRACE(index);
    const std::vector<std::string> expected = index == 3
                                                  ? std::vector<std::string>{"failed", "failed"}
                                                  : std::vector<std::string>{"burnt", "burnt"};
    EXPECT_EQ(results[index], expected);
  }
  // The summary is always the last event and lists every instrument in index order.
  const json& summary = events.back();
  ASSERT_EQ(summary["event"], "summary");
  ASSERT_EQ(summary["instruments"].size(), 8u);
  for (std::size_t index = 0; index < 8; ++index) {
    EXPECT_EQ(summary["instruments"][index]["index"], index);
    EXPECT_EQ(summary["instruments"][index]["result"], index == 3 ? "failed" : "burnt");
  }
  // The words for people: every line of an instrument's story starts with its tag.
  for (std::size_t index = 0; index < 8; ++index) {
    // For index 3 the tag is "[3 VSIM004.03.00012345] ".
    const std::string tag = "[" + std::to_string(index) + " " + uidOf(index) + "] ";
    EXPECT_NE(burn.err.find(tag + "Instrument " + std::to_string(index) + ": " + uidOf(index)),
              std::string::npos)
        << burn.err;
  }
}

// Three instruments with the middle one refusing its burn: the other two still end burnt.
TEST_F(CliTest, BurnAllBurnsTheOthersWhenOneFailsAndTheSummarySaysSo) {
  StartDaemon(3);
  // The second instrument's image check ends in a refusal.
  Control("@1 fault refuse burn");
  const RunResult burn = Run({"burn", samplePackage, "--all", "--json"});
  EXPECT_EQ(burn.exit, cli::EXIT_BURN_FAILED) << burn.err;
  const std::vector<json> events = Events(burn.out);
  ExpectSchema(events);
  const json& summary = events.back();
  ASSERT_EQ(summary["event"], "summary");
  ASSERT_EQ(summary["instruments"].size(), 3u);
  EXPECT_EQ(summary["instruments"][0]["result"], "burnt");
  EXPECT_EQ(summary["instruments"][1]["result"], "failed");
  EXPECT_EQ(summary["instruments"][2]["result"], "burnt");
  EXPECT_EQ(summary["exit"], cli::EXIT_BURN_FAILED);

  // Clearing the faults lets the listing read every instrument; instrument 1 still runs general
  // 1.34 because its burn failed.
  Control("clear");
  const RunResult after = Run({"list", "--json"});
  const std::vector<json> instruments = Events(after.out);
  EXPECT_EQ(instruments[0]["general"], "1.35");
  EXPECT_EQ(instruments[0]["inputs"], "1.03");
  EXPECT_EQ(instruments[1]["general"], "1.34");
  EXPECT_EQ(instruments[2]["general"], "1.35");
  EXPECT_EQ(instruments[2]["inputs"], "1.03");
}

// The device is chosen by a UID prefix; the window's log lines appear on standard output in order.
TEST_F(CliTest, BurnTellsTheWindowsLogAndEndsWithEachExitCode) {
  StartDaemon(2);
  const RunResult burnt = Run({"burn", "--device", "VSIM002"});
  EXPECT_EQ(burnt.exit, cli::EXIT_OK) << burnt.err;
  EXPECT_NE(burnt.out.find("Upload general app. image. Ok.\nCheck Image. Ok.\nBurn image...\n"
                           "general app. image burning succeed.\nUpload input controller app. "
                           "image. Ok\nBurn image.+"),
            std::string::npos)
      << burnt.out;

  // A package for another hardware version.
  cli::BuildRequest other{.hardware = "4",
                          .generalFile = File("image.bin"),
                          .generalVersion = "1.40",
                          .output = File("other.bin")};
  std::ofstream(other.generalFile) << "some image bytes";
  std::string message;
  // The instruments are hardware 3, so this package built for hardware 4 must be refused as
  // incompatible.
  ASSERT_EQ(cli::BuildPackage(other, message), cli::EXIT_OK) << message;

  struct Case {
    const char* name = "";
    std::vector<std::string> args;
    int exit = 0;
    const char* says = "";
  };
  // Instrument 1 was burnt above, so plain burns of it find nothing to update; "--only inputs"
  // burns that slot again; "vsim" matches both UIDs, so the match ignores case.
  const Case cases[] = {
      {.name = "already burnt",
       .args = {"burn", "--device", "1"},
       .exit = cli::EXIT_NOTHING_TO_UPDATE,
       .says = "There is nothing to update!"},
      {.name = "a named slot burns again",
       .args = {"burn", "--device", "1", "--only", "inputs"},
       .exit = cli::EXIT_OK,
       .says = "Burn image."},
      {.name = "incompatible",
       .args = {"burn", File("other.bin"), "--device", "0"},
       .exit = cli::EXIT_INCOMPATIBLE,
       .says = "Incompatible device and image versions!"},
      {.name = "unreadable",
       .args = {"burn", File("none.bin")},
       .exit = cli::EXIT_PACKAGE_UNREADABLE,
       .says = "none.bin does not exist: check the path"},
      {.name = "no such index",
       .args = {"burn", "--device", "7"},
       .exit = cli::EXIT_NO_INSTRUMENT,
       .says = "no instrument has index 7"},
      {.name = "ambiguous prefix",
       .args = {"burn", "--device", "vsim"},
       .exit = cli::EXIT_NO_INSTRUMENT,
       .says = "matches 2 instruments"},
      {.name = "unknown option",
       .args = {"burn", "--fast"},
       .exit = cli::EXIT_USAGE,
       .says = "--fast"},
      {.name = "both selectors",
       .args = {"burn", "--all", "--device", "1"},
       .exit = cli::EXIT_USAGE,
       .says = "excludes"},
      {.name = "bad slot",
       .args = {"burn", "--only", "boot"},
       .exit = cli::EXIT_USAGE,
       .says = "boot"},
      // Two instruments are attached: the run never guesses which one is meant.
      {.name = "several attached, none named",
       .args = {"burn"},
       .exit = cli::EXIT_USAGE,
       .says = "2 instruments are attached; name one with --device, or burn them all with "
               "--all:\n  0  VSIM001.03.00012345\n  1  VSIM002.03.00012345"},
      {.name = "info with several attached, none named",
       .args = {"info"},
       .exit = cli::EXIT_USAGE,
       .says = "name one with --device:"},
      {.name = "quiet: the result alone",
       .args = {"burn", "--device", "1", "-q"},
       .exit = cli::EXIT_NOTHING_TO_UPDATE,
       .says =
           "Index UID                    Result\n1     VSIM002.03.00012345    nothing to update\n"},
      {.name = "verbose: every exchange decoded",
       .args = {"burn", "--device", "1", "--only", "inputs", "-v"},
       .exit = cli::EXIT_OK,
       .says = "inputs controller upload start, 4660 bytes -> OK"},
      {.name = "an empty selector",
       .args = {"burn", "--device", ""},
       .exit = cli::EXIT_USAGE,
       .says = "an empty selector names no instrument"},
  };
  // Each case's phrase may appear on either stream, so both are searched together.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = Run(c.args);
    EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
  }

  // A failed burn: the instrument refuses the general application's start.
  Control("@0 fault refuse 09");
  // --only general limits the burn to the general image, whose start the instrument refuses.
  const RunResult failed = Run({"burn", "--device", "0", "--only", "general", "--allow-older"});
  EXPECT_EQ(failed.exit, cli::EXIT_BURN_FAILED);
  EXPECT_NE(failed.out.find("Unable to upload general app. image."), std::string::npos);
}

// Reports an interrupt on every look, so the run stops before touching any instrument.
bool AlwaysInterrupted() {
  return true;
}

TEST_F(CliTest, AnInterruptStopsBeforeTheNextImageAndSaysWhere) {
  StartDaemon(1);
  const RunResult run = Run({"burn", "--json"}, AlwaysInterrupted);
  EXPECT_EQ(run.exit, cli::EXIT_INTERRUPTED);
  EXPECT_NE(run.err.find("interrupted before instrument 0: nothing was sent to it"),
            std::string::npos)
      << run.err;
  const RunResult listed = Run({"list", "--json"});
  // Nothing was sent, so the general application is still at 1.34.
  EXPECT_EQ(Events(listed.out)[0]["general"], "1.34");
}

// A counter at namespace scope, because the interrupt check is a plain function without state;
// each test resets it.
int interruptChecks = 0;
// The user presses Ctrl+C while the general application burns: the third look finds it.
bool InterruptedDuringTheFirstImage() {
  // The third look returns true; by then the general image is burning, so only the inputs image is
  // skipped.
  return ++interruptChecks >= 3;
}

TEST_F(CliTest, AnInterruptDuringABurnEndsAtTheNextImage) {
  StartDaemon(1);
  interruptChecks = 0;
  const RunResult run = Run({"burn"}, InterruptedDuringTheFirstImage);
  EXPECT_EQ(run.exit, cli::EXIT_INTERRUPTED);
  EXPECT_NE(run.out.find("general app. image burning succeed."), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("interrupted before the inputs image; nothing more was sent"),
            std::string::npos)
      << run.err;
  const std::vector<json> instruments = Events(Run({"list", "--json"}).out);
  EXPECT_EQ(instruments[0]["general"], "1.35");
  EXPECT_EQ(instruments[0]["inputs"], "1.02");
}

// Set by CtrlCAtRequest and read by CtrlCPressed; each case clears it.
std::atomic<bool> ctrlCPressed{false};
bool CtrlCPressed() {
  return ctrlCPressed;
}

// The attached instruments, and a user who presses Ctrl+C as the `nth` request equal to `request`
// goes out: the interrupt arrives while the step that request starts is under way.
class CtrlCAtRequest final : public testing::fixtures::ForwardingDriver {
 public:
  // nth counts how many matching requests pass before the one that sets the flag.
  CtrlCAtRequest(platform::Driver& inner, std::vector<std::uint8_t> request, int nth)
      : ForwardingDriver(inner), request_(std::move(request)), left_(nth) {}

  bool Control(platform::DeviceHandle handle, std::uint32_t code, const std::uint8_t* input,
               std::uint32_t inputLength, std::uint8_t* output, std::uint32_t outputCapacity,
               std::uint32_t& returned) override {
    // left_ is decremented only on a matching request, so the flag is set on exactly the nth
    // match; later matches push it below zero and do not set it again.
    if (std::vector<std::uint8_t>(input, input + inputLength) == request_ && --left_ == 0) {
      ctrlCPressed = true;
    }
    // Every request is passed on unchanged, including the one that sets the flag, so its step is
    // under way when the interrupt is seen.
    return inner().Control(handle, code, input, inputLength, output, outputCapacity, returned);
  }

 private:
  std::vector<std::uint8_t> request_;
  int left_;
};

// Nothing comes after the image under way, so no next image notices the interrupt: the run
// still ends as interrupted once that image's exchange is over, and says where.
TEST_F(CliTest, AnInterruptDuringTheLastImageEndsTheRunAsInterrupted) {
  StartDaemon(2);
  // The inputs image's start request: two fixed bytes, then the image size in two bytes, low byte
  // first.
  constexpr std::uint32_t kInputsSize = tools::SAMPLE_INPUTS_CTRL_SIZE;
  const std::vector<std::uint8_t> inputsStart{0x07, 0x04, static_cast<std::uint8_t>(kInputsSize),
                                              static_cast<std::uint8_t>(kInputsSize >> 8)};
  struct Case {
    const char* name = "";
    std::vector<std::string> args;
    // With --all the second match is instrument 1's inputs start.
    int nth = 1;  // Ctrl+C is pressed as the nth inputs image begins
    std::size_t instrument = 0;
    const char* general = "";  // its versions afterwards
    const char* inputs = "";
    bool json = false;
  };
  // The first case interrupts instrument 0 during its last image; the second burns only inputs on
  // both instruments and interrupts during instrument 1's, so its general application stays 1.34.
  const Case cases[] = {
      {.name = "the last of two images",
       .args = {"burn", "--device", "0"},
       .general = "1.35",
       .inputs = "1.03"},
      {.name = "the only image of the last instrument",
       .args = {"burn", "--all", "--only", "inputs", "--json"},
       .nth = 2,
       .instrument = 1,
       .general = "1.34",
       .inputs = "1.03",
       .json = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctrlCPressed = false;
    // A fresh driver and counter per case, so the first case's presses do not count in the second.
    platform::socket::SocketDriver instruments(DevicesFolder());
    CtrlCAtRequest driver(instruments, inputsStart, c.nth);
    const RunResult run = Run(c.args, CtrlCPressed, &driver);
    EXPECT_TRUE(ctrlCPressed);
    EXPECT_EQ(run.exit, cli::EXIT_INTERRUPTED) << run.out << run.err;
    EXPECT_NE(run.err.find("interrupted during the inputs image, which finished its exchange; "
                           "nothing more was sent"),
              std::string::npos)
        << run.err;
    // The image under way was burnt, and the controller read back as after any burn.
    const std::vector<json> listed = Events(Run({"list", "--json"}).out);
    // Two instrument events and the summary.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[c.instrument]["general"], c.general);
    EXPECT_EQ(listed[c.instrument]["inputs"], c.inputs);
    if (!c.json) continue;
    const std::vector<json> events = Events(run.out);
    ExpectSchema(events);
    // Instrument 0 finished before the interrupt; instrument 1's image was still burnt, and its
    // entry carries the same exit as the summary.
    EXPECT_EQ(events.back(), json::parse(R"({"event":"summary","exit":7,"instruments":[
        {"exit":0,"index":0,"result":"burnt","uid":"VSIM001.03.00012345"},
        {"exit":7,"index":1,"result":"burnt","uid":"VSIM002.03.00012345"}]})"));
  }
}

// Two images are built under a driver range of 5 to 12 and inspection reads back the range, both
// slots, their versions and their sizes.
TEST_F(CliTest, PackageBuildThenInspectRoundTrips) {
  std::ofstream(File("gc.bin")) << std::string(1500, 'g');
  std::ofstream(File("ic.bin")) << std::string(40, 'i');
  const RunResult built =
      Run({"package", "build", "--driver-range", "5-12", "--general", File("gc.bin"),
           "--general-version", "1.35", "--inputs", File("ic.bin"), "--inputs-version", "1.03",
           "-o", File("out.bin"), "--json"});
  ASSERT_EQ(built.exit, cli::EXIT_OK) << built.err;
  ExpectSchema(Events(built.out));
  // A build reports a result event with the path and whether the file was written.
  EXPECT_EQ(Events(built.out).at(0)["written"], true);
  const RunResult inspected = Run({"package", "inspect", File("out.bin"), "--json"});
  ASSERT_EQ(inspected.exit, cli::EXIT_OK);
  ExpectSchema(Events(inspected.out));
  const json package = Events(inspected.out).at(0);
  EXPECT_EQ(package["magic"], "MIMF");
  EXPECT_EQ(package["driverRange"], json::array({5, 12}));
  ASSERT_EQ(package["records"].size(), 2u);
  EXPECT_EQ(package["records"][0]["slot"], "general");
  EXPECT_EQ(package["records"][0]["version"], "1.35");
  EXPECT_EQ(package["records"][0]["size"], 1500);
  EXPECT_EQ(package["records"][1]["slot"], "inputs");
  EXPECT_EQ(package["records"][1]["version"], "1.03");
  EXPECT_EQ(package["records"][1]["size"], 40);
  EXPECT_EQ(package["readable"], true);
}

// The sample package as the build signs it, with its test key trusted and without.
TEST_F(CliTest, SignaturesInTheJsonOfInspectAndVerify) {
  // The sample package is signed with the build's test key and the signature record appended
  // before it is written.
  const std::string sample = File("signed.bin");
  std::vector<std::uint8_t> bytes = tools::BuildSamplePackage();
  firmware::PrivateKey key;
  std::string text;
  std::string problem;
  ASSERT_TRUE(firmware::ReadKeyFile(VELTRA_SAMPLE_KEY, text, problem) &&
              firmware::ParsePrivateKeyPem(text, key));
  firmware::Signature signature{};
  ASSERT_TRUE(firmware::SignMessage(key, bytes, signature));
  firmware::AppendSignatureRecord(bytes, key.publicKey, signature);
  std::ofstream(sample, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // Two trust settings times two commands: only verify with no trusted key ends untrusted, and
  // "trusted" appears whenever keys were given or the command is verify.
  for (const std::vector<std::string>& trust :
       {std::vector<std::string>{},
        std::vector<std::string>{"--trust", VELTRA_SAMPLE_PUBLIC_KEY}}) {
    for (const char* command : {"inspect", "verify"}) {
      SCOPED_TRACE(std::string(command) + (trust.empty() ? "" : " --trust"));
      // --json comes before the command, so global options are accepted there.
      std::vector<std::string> args{"--json", "package", command};
      args.insert(args.end(), trust.begin(), trust.end());
      args.push_back(sample);
      const RunResult run = Run(args);
      EXPECT_EQ(run.exit, trust.empty() && std::string(command) == "verify" ? cli::EXIT_UNTRUSTED
                                                                            : cli::EXIT_OK);
      ExpectSchema(Events(run.out));
      const json package = Events(run.out).at(0);
      ASSERT_EQ(package["signatures"].size(), 1u);
      // The signature names its key as the public key in hex and verifies in every run.
      EXPECT_EQ(package["signatures"][0]["key"], firmware::HexText(key.publicKey));
      EXPECT_EQ(package["signatures"][0]["verifies"], true);
      EXPECT_EQ(package.contains("trusted"), !trust.empty() || std::string(command) == "verify");
    }
  }
}

// What the reader tolerates or refuses is named on the record it concerns.
TEST_F(CliTest, PackageInspectNamesWhatTheReaderMakesOfEachRecord) {
  using firmware::PackageBuilder;
  // Each case copies this header and appends its own records.
  const PackageBuilder header = PackageBuilder().Header("mIMF", 3);
  struct Case {
    const char* name = "";
    std::vector<std::uint8_t> bytes;
    std::size_t records = 0;
    std::size_t record = 0;  // the one the note is on
    const char* note = "";
    bool loaded = false;
    std::size_t trailingBytes = 0;
    bool readable = true;
  };
  // In the unknown-tag case the trailing bytes are XY's 4 image bytes, then IC's 8-byte record
  // header and its 10 bytes; with nothing but an unknown tag no image is read and the package is
  // unreadable.
  const Case cases[] = {
      {.name = "a record cut short",
       .bytes =
           PackageBuilder(header).Image("GC", 0x0135, 100u).RecordHeader("IC", 0x0101, 255).bytes,
       .records = 2,
       .record = 1,
       .note = "cut short: 0 of 255 bytes present; the package ends here"},
      {.name = "an unknown tag: the image after it is not read",
       .bytes = PackageBuilder(header)
                    .Image("GC", 0x0135, 100u)
                    .Image("XY", 0x0101, 4u)
                    .Image("IC", 0x0103, 10u)
                    .bytes,
       .records = 2,
       .record = 1,
       .note = "unknown tag: the package ends here",
       .trailingBytes = 4 + 8 + 10},
      {.name = "an inputs image too large for its start command: the image after it is read",
       .bytes = PackageBuilder(header).Image("IC", 0x0103, 65536u).Image("GC", 0x0135, 4u).bytes,
       .records = 2,
       .note = "too large: its start command announces at most 65535 bytes; not read, the "
               "package goes on after it"},
      {.name = "a general image replaced by a later one that is cut short: the window still "
               "reads the package",
       .bytes = PackageBuilder(header)
                    .Image("GC", 0x0135, 4u)
                    .RecordHeader("GC", 0x0136, 100)
                    .Raw("abc")
                    .bytes,
       .records = 2,
       .note = "emptied by a later record of the same slot that is cut short"},
      {.name = "nothing but an unknown tag",
       .bytes = PackageBuilder(header).Image("GX", 0x0101, 4u).bytes,
       .records = 1,
       .note = "unknown tag: the package ends here",
       .trailingBytes = 4,
       .readable = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(File("inspected.bin"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.bytes.data()),
               static_cast<std::streamsize>(c.bytes.size()));
    const RunResult text = Run({"package", "inspect", File("inspected.bin")});
    // The text form shows each record's note in square brackets.
    EXPECT_NE(text.out.find(std::string("[") + c.note + "]"), std::string::npos) << text.out;

    const RunResult run = Run({"package", "inspect", File("inspected.bin"), "--json"});
    // Only a package with no readable image ends as unreadable.
    EXPECT_EQ(run.exit, c.readable ? cli::EXIT_OK : cli::EXIT_PACKAGE_UNREADABLE);
    const std::vector<json> events = Events(run.out);
    ExpectSchema(events);
    const json& package = events.at(0);
    EXPECT_EQ(package["readable"], c.readable);
    EXPECT_EQ(package["trailingBytes"], c.trailingBytes);
    ASSERT_EQ(package["records"].size(), c.records) << package.dump();
    // The note sits on the case's record, and that record is not loaded.
    const json& record = package["records"][c.record];
    EXPECT_EQ(record["note"], c.note);
    EXPECT_EQ(record["loaded"], c.loaded);
  }
}

// Reads a whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A trace's lines without their times, which differ from run to run.
std::string WithoutTimes(const std::string& trace) {
  // Removes each ,"t":N and ,"d":N field, e.g. {"ev":"x","t":12,"in":"03 03"} becomes
  // {"ev":"x","in":"03 03"}.
  static const std::regex time(R"(,"[td]":[0-9]+)");
  return std::regex_replace(trace, time, "");
}

// A technician records a burn and sends the trace: it says which program wrote it, reads as the
// burn it was, and veltra's own burn, replayed against it, sends exactly what it recorded.
TEST_F(CliTest, ATraceOfABurnReadsAndReplaysAsThatBurn) {
  // One instrument is burnt with a trace written to the test folder.
  StartDaemon(1);
  const std::string trace = File("burn-trace.jsonl");
  const RunResult burnt = Run({"--trace", trace, "burn", samplePackage});
  ASSERT_EQ(burnt.exit, cli::EXIT_OK) << burnt.err;

  const std::string text = ReadText(trace);
  // The first line names the program that wrote the trace and its version, which must match what
  // --version prints.
  const json origin = json::parse(text.substr(0, text.find('\n')), nullptr, false);
  EXPECT_EQ(origin["ev"], "trace");
  EXPECT_EQ(origin["program"], "veltra");
  EXPECT_EQ("veltra " + origin.value("version", "?") + "\n", Run({"--version"}).out);

  const RunResult shown = Run({"trace", "show", trace});
  EXPECT_EQ(shown.exit, cli::EXIT_OK) << shown.err;
  // The 70000-byte general image is 136 pieces of 512 bytes plus one of 368, so the summary line
  // covers pieces 1 to 136 of 137.
  for (const char* line : {
           "read versions -> general app. 1.34, hardware 3",
           "general app. upload start, 70000 bytes -> OK",
           "image pieces 1 to 136 of 137, 512 bytes each -> sent",
           "read versions -> general app. 1.35, hardware 3",
           "image pieces 1 to 9 of 10, 512 bytes each -> sent",
           "status poll (ICTRL read version) -> OK, 03 01: inputs controller 1.03",
       }) {
    EXPECT_NE(shown.out.find(line), std::string::npos) << line << "\nin\n" << shown.out;
  }

  platform::trace::Trace recorded;
  std::string error;
  ASSERT_TRUE(platform::trace::ReadTraceFile(trace, recorded, error)) << error;
  platform::VirtualClock clock;
  // The replayer stands in for the instruments and answers from the recording, on a virtual clock.
  platform::trace::Replayer replayer(std::move(recorded), &clock);
  const RunResult replayed = RunIn({.driver = &replayer, .clock = &clock}, {"burn", samplePackage});
  // Complete means the replayed burn sent every recorded request.
  EXPECT_TRUE(replayer.Complete()) << replayer.Outcome();
  EXPECT_EQ(replayed.exit, cli::EXIT_OK);
  // The replay's output must match the original burn's exactly.
  EXPECT_EQ(replayed.out, burnt.out);

  // VELTRA_TRACE records the same conversation as --trace.
  ASSERT_EQ(Run({"--trace", File("option.jsonl"), "list"}).exit, cli::EXIT_OK);
  ::setenv("VELTRA_TRACE", File("variable.jsonl").c_str(), 1);
  // The variable alone, with no option, turns on the trace.
  const RunResult variable = Run({"list"});
  ::unsetenv("VELTRA_TRACE");
  ASSERT_EQ(variable.exit, cli::EXIT_OK);
  const std::string option = WithoutTimes(ReadText(File("option.jsonl")));
  // A request in the option's trace proves the comparison below is not between two empty files.
  EXPECT_NE(option.find(R"("in":"03 03")"), std::string::npos) << option;
  EXPECT_EQ(WithoutTimes(ReadText(File("variable.jsonl"))), option);
}

// Every bad request fails before anything is written: kept.bin keeps its old content and no
// temporary file is left.
TEST_F(CliTest, BadBuildRequestsAreRefusedAndLeaveNoFile) {
  std::ofstream(File("gc.bin")) << "image";
  std::ofstream(File("big.bin")) << std::string(70000, 'x');
  std::ofstream(File("kept.bin")) << "old package";
  struct Case {
    const char* name = "";
    std::vector<std::string> args;
    // Most refusals are usage errors; only the unreadable image file is a file error.
    int exit = cli::EXIT_USAGE;
    const char* says = "";
  };
  const std::string gc = File("gc.bin");
  const Case cases[] = {
      {.name = "no compatibility",
       .args = {"--general", gc, "--general-version", "1.35"},
       .says = "--hardware N or --driver-range"},
      {.name = "both compatibilities",
       .args = {"--hardware", "3", "--driver-range", "1-2", "--general", gc, "--general-version",
                "1.35"},
       .says = "excludes"},
      {.name = "hardware zero",
       .args = {"--hardware", "0", "--general", gc, "--general-version", "1.35"},
       .says = "from 1 to 65535"},
      {.name = "empty range",
       .args = {"--driver-range", "9-9", "--general", gc, "--general-version", "1.35"},
       .says = "LO < HI"},
      {.name = "malformed version",
       .args = {"--hardware", "3", "--general", gc, "--general-version", "1.3"},
       .says = "malformed version \"1.3\""},
      {.name = "version beyond a byte",
       .args = {"--hardware", "3", "--general", gc, "--general-version", "256.00"},
       .says = "malformed version"},
      {.name = "image without version",
       .args = {"--hardware", "3", "--general", gc},
       .says = "both"},
      {.name = "missing image: a file that cannot be read, not a usage error",
       .args = {"--hardware", "3", "--general", File("none.bin"), "--general-version", "1.35"},
       .exit = cli::EXIT_FILE_ERROR,
       .says = "no such file"},
      {.name = "inputs image too large",
       .args = {"--hardware", "3", "--inputs", File("big.bin"), "--inputs-version", "1.03"},
       .says = "sends at most 65535"},
      {.name = "no image", .args = {"--hardware", "3"}, .says = "no image given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes to kept.bin, so any write would show up as changed content.
    std::vector<std::string> args{"package", "build", "-o", File("kept.bin")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = Run(args);
    EXPECT_EQ(run.exit, c.exit);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    std::ifstream kept(File("kept.bin"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old package");
  }
  // Nothing half-written is left beside it.
  std::size_t files = 0;
  // Counts names containing ".tmp" in the output's folder.
  for (const auto& entry : fs::directory_iterator(fs::path(File("kept.bin")).parent_path())) {
    files += entry.path().filename().string().find(".tmp") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(files, 0u);
}

TEST_F(CliTest, HelpDescribesEveryCommandAndTheExitCodes) {
  // The general help names every command, the main options and the exit codes with their meanings.
  const RunResult help = Run({"--help"});
  EXPECT_EQ(help.exit, cli::EXIT_OK);
  for (const char* text :
       {"list", "info", "burn", "package", "--json", "--simulate", "6 nothing to update",
        "8 a file could not be read or written", "10 the package is not signed by a trusted key",
        "11 an internal error of veltra itself"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  // The burn command's help names its own options and the package argument.
  const RunResult burnHelp = Run({"burn", "--help"});
  for (const char* text : {"--device", "--all", "--only", "--allow-older", "--trust", "PACKAGE"}) {
    EXPECT_NE(burnHelp.out.find(text), std::string::npos) << text;
  }
}

// An exception that escapes from a library is no usage error: the run ends with an exit code of
// its own and says that the fault is veltra's, for people and as an event.
TEST_F(CliTest, AnExceptionFromALibraryIsAnInternalErrorWithItsOwnExitCode) {
  // Forwards everything to the real driver but throws from enumeration, as a library might.
  class Throwing final : public testing::fixtures::ForwardingDriver {
   public:
    using ForwardingDriver::ForwardingDriver;
    bool BeginEnumeration() override { throw std::length_error("vector::_M_realloc_insert"); }
  };
  platform::socket::SocketDriver instruments(DevicesFolder());
  Throwing throwing(instruments);
  // For people, standard error names the exception text, calls it veltra's own fault and asks for
  // a report.
  const RunResult people = Run({"list"}, nullptr, &throwing);
  EXPECT_EQ(people.exit, cli::EXIT_INTERNAL);
  EXPECT_NE(people.err.find("veltra: internal error (vector::_M_realloc_insert): this is a fault "
                            "of veltra itself"),
            std::string::npos)
      << people.err;
  EXPECT_NE(people.err.find("Please report it"), std::string::npos) << people.err;
  // For programs, the last JSON event is an error event carrying the internal exit code.
  const RunResult programs = Run({"--json", "info"}, nullptr, &throwing);
  EXPECT_EQ(programs.exit, cli::EXIT_INTERNAL);
  const std::vector<json> events = Events(programs.out);
  ASSERT_FALSE(events.empty()) << programs.out;
  EXPECT_EQ(events.back()["event"], "error");
  EXPECT_EQ(events.back()["exit"], cli::EXIT_INTERNAL);
}

// With --simulate the run serves a training instrument of its own instead of the attached ones
// (here none), wherever the option stands, and only then: after "--" the word names a package
// file, and a prefix of the option is no option at all.
TEST_F(CliTest, OnlyTheOptionItselfAsksForTheTrainingInstrument) {
  // Each case tells whether the training instrument answers and whether standard error announces
  // training mode.
  struct Case {
    const char* name = "";
    std::vector<std::string> args;
    bool simulated = false;
    // Whether standard error says so: only where an instrument is talked to.
    bool says = false;
  };
  const Case cases[] = {
      {.name = "before the command",
       .args = {"--simulate", "info"},
       .simulated = true,
       .says = true},
      {.name = "after the command",
       .args = {"burn", "--json", "--simulate"},
       .simulated = true,
       .says = true},
      {.name = "absent", .args = {"burn", "--json"}},
      {.name = "a package file of that name", .args = {"burn", "--", "--simulate"}},
      {.name = "a prefix only", .args = {"info", "--sim"}},
      {.name = "a package command, which meets no instrument",
       .args = {"--simulate", "package", "inspect", samplePackage}},
  };
  // The training instrument runs on the run's clock: a virtual one makes its burn take no time.
  platform::VirtualClock clock;
  // No daemon is started in this test, so the sockets folder serves no attached instrument.
  platform::socket::SocketDriver none(DevicesFolder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run =
        RunIn({.driver = &none, .clock = &clock, .programPath = File("veltra")}, c.args);
    // The training instrument is recognized by its UID in the output.
    const bool simulated = run.out.find("VSIM001.03.00012345") != std::string::npos;
    EXPECT_EQ(simulated, c.simulated) << run.out << run.err;
    // Training mode says so on standard error, beside whatever standard output carries.
    EXPECT_EQ(run.err.find("Training mode: simulated instrument\n") != std::string::npos, c.says)
        << run.err;
  }
}

// The program hands Run the attached instruments' driver; with the option, wherever it stands,
// Run talks to its training instrument as to an attached one.
TEST(CliSimulate, RunAcceptsTheOptionAndIdentifiesTheTrainingInstrument) {
  // Without the fixture: an empty fake driver and cli::Run called directly with argv.
  platform::VirtualClock clock;
  testing::fake::FakeDriver none;
  for (const std::vector<const char*>& argv :
       {std::vector<const char*>{"veltra", "--simulate", "info", "--json"},
        std::vector<const char*>{"veltra", "info", "--simulate"}}) {
    Capture out;
    Capture err;
    cli::Environment environment{
        .driver = &none, .clock = &clock, .out = out.file(), .err = err.file()};
    // The argument count is the vector's size; the program name is part of argv.
    EXPECT_EQ(cli::Run(static_cast<int>(argv.size()), argv.data(), environment), cli::EXIT_OK)
        << err.Text();
    EXPECT_NE(out.Text().find("VSIM001.03.00012345"), std::string::npos) << out.Text();
    // The training instrument's driver description says what it is.
    EXPECT_NE(out.Text().find(sim::TRAINING_DESCRIPTION), std::string::npos) << out.Text();
  }
}

// A log text with bytes that are not valid UTF-8 must still come out as a JSON line that parses.
TEST(CliJson, TextsFromAnInstrumentStayValidJson) {
  Capture out;
  Capture err;
  {
    // The inner block ends output's life before the captured text is read.
    cli::Output output(out.file(), err.file(), true, false);
    // The string is built with an explicit length so the embedded bytes 0xff and 0xfe are kept.
    output.Log(std::string("bad \xff\xfe bytes \x01", 13));
  }
  // Only the first line is parsed, and it must be a log event.
  const json event = json::parse(out.Text().substr(0, out.Text().find('\n')), nullptr, false);
  ASSERT_FALSE(event.is_discarded());
  EXPECT_EQ(event["event"], "log");
}

}  // namespace
