// What veltra makes of files that are not what they claim: paths that are no file, packages
// whose records are cut short or too large to send, and package and trace files of any size,
// judged without holding more than what can be sent.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "firmware/package_builder.h"
#include "platform/clock.h"
#include "platform/trace/replayer.h"
#include "platform/trace/trace_reader.h"
#include "sim/sim_driver.h"
#include "testing/fixtures/forwarding_driver.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELTRA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRA_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using firmware::PackageBuilder;
using nlohmann::json;

constexpr std::uint64_t kFiveGiB = std::uint64_t{5} << 30;

// Counts the requests that reach the instruments.
class CountingDriver final : public testing::fixtures::ForwardingDriver {
 public:
  using ForwardingDriver::ForwardingDriver;
  bool BeginEnumeration() override {
    ++calls;
    return ForwardingDriver::BeginEnumeration();
  }
  platform::DeviceHandle Open(const std::string& path) override {
    ++calls;
    return ForwardingDriver::Open(path);
  }
  int calls = 0;
};

struct RunResult {
  int exit = -1;
  std::string out;
  std::string err;
};

class PackageFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/veltra-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    (void)simulator_.Add();
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(folder_, error);
  }

  std::string File(const std::string& name) const { return folder_ + "/" + name; }

  // Writes `bytes` to the file `name`, and then, when `size` is larger, makes it that long
  // without writing more: the rest is a hole that reads as zeros.
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes,
                    std::uint64_t size = 0) {
    const std::string path = File(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (size > bytes.size()) fs::resize_file(path, size);
    return path;
  }

  // Runs veltra with `args`; its output goes through files, so that a run in a child process
  // can be read back.
  RunResult Run(std::vector<std::string> args) {
    std::FILE* out = std::fopen(File("out.txt").c_str(), "w+");
    std::FILE* err = std::fopen(File("err.txt").c_str(), "w+");
    args.insert(args.begin(), "veltra");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    cli::Environment environment{.driver = &driver_,
                                 .clock = &clock_,
                                 .out = out,
                                 .err = err,
                                 .programPath = File("veltra")};
    RunResult result;
    result.exit = cli::Run(static_cast<int>(argv.size()), argv.data(), environment);
    std::fclose(out);
    std::fclose(err);
    result.out = Text("out.txt");
    result.err = Text("err.txt");
    return result;
  }

  // The same in a child process that may map at most 256 MiB beyond what it holds when it
  // starts: a run that allocates what a file claims fails there instead of passing slowly.
  // Under the address sanitizer, whose shadow memory takes the whole address space, the run
  // gets no limit and only its outcome is checked.
  RunResult RunWithinMemory(const std::vector<std::string>& args) {
    const int exit = InChildWithinMemory([&] { return Run(args).exit; });
    return {.exit = exit, .out = Text("out.txt"), .err = Text("err.txt")};
  }

  static int InChildWithinMemory(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
#ifndef VELTRA_ADDRESS_SANITIZER
      long pages = 0;
      if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
      }
      const rlim_t budget = rlim_t{256} << 20;
      const rlimit limit{.rlim_cur = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + budget,
                         .rlim_max = RLIM_INFINITY};
      if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(120);
#endif
      ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string Text(const std::string& name) const {
    std::ifstream file(File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  int InstrumentCalls() const {
    return driver_.calls;
  }

 private:
  std::string folder_;
  platform::VirtualClock clock_;
  sim::SimDriver simulator_{clock_};
  CountingDriver driver_{simulator_};
};

// A path that is no package or trace file is named for what it is, and a named pipe without a
// writer does not hold the run up.
TEST_F(PackageFilesTest, APathThatIsNoFileIsNamedForWhatItIs) {
  const std::string fifo = File("pipe.bin");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name = "";
    std::vector<std::string> args;
    int exit = cli::EXIT_PACKAGE_UNREADABLE;
    std::string says;
  };
  const Case cases[] = {
      {.name = "a directory",
       .args = {"package", "inspect", File("")},
       .says = File("") + " is a directory, not a package file: give the path of the package file"},
      {.name = "a named pipe",
       .args = {"package", "inspect", fifo},
       .says = fifo + " is a named pipe (FIFO), not a package file: give the path of the package "
                      "file"},
      {.name = "a device",
       .args = {"package", "inspect", "/dev/null"},
       .says = "/dev/null is a device, not a package file: give the path of the package file"},
      {.name = "nothing",
       .args = {"package", "inspect", File("none.bin")},
       .says = "the package " + File("none.bin") + " does not exist: check the path"},
      {.name = "burn from a named pipe",
       .args = {"burn", fifo},
       .says = fifo + " is a named pipe (FIFO), not a package file: give the path of the package "
                      "file"},
      {.name = "a trace that is a directory",
       .args = {"trace", "show", File("")},
       .exit = cli::EXIT_FILE_ERROR,
       .says = File("") +
               " is a directory, not a trace file; give the path of a trace that --trace or "
               "VELTRA_TRACE wrote"},
      {.name = "a trace that is a named pipe",
       .args = {"trace", "show", fifo},
       .exit = cli::EXIT_FILE_ERROR,
       .says = fifo +
               " is a named pipe (FIFO), not a trace file; give the path of a trace that --trace "
               "or VELTRA_TRACE wrote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = Run(c.args);
    EXPECT_EQ(run.exit, c.exit);
    EXPECT_EQ(run.err, "veltra: " + c.says + "\n");
  }
  EXPECT_EQ(InstrumentCalls(), 0);
}

// A package that holds an image record cut short or too large to send is refused whole by
// burn: it says which record and why, and nothing reaches the instrument.
TEST_F(PackageFilesTest, BurnRefusesAPackageWithARecordCutShortOrTooLarge) {
  const PackageBuilder header = PackageBuilder().Header("mIMF", 3);
  struct Case {
    const char* name = "";
    std::vector<std::uint8_t> bytes;
    std::string says;  // after "the package PATH is refused and nothing was sent: "
  };
  const Case cases[] = {
      {.name = "the inputs record cut short after a whole general image",
       .bytes = PackageBuilder(header)
                    .Image("GC", 0x0135, 100u)
                    .RecordHeader("IC", 0x0103, 70000)
                    .Raw(std::vector<std::uint8_t>(1200, 0x11))
                    .bytes,
       .says = "the inputs controller image record is cut short: it claims 70000 bytes and "
               "the file holds 1200 of them"},
      {.name = "the only record cut short: the reader's verdict comes first, in plain words",
       .bytes = PackageBuilder(header).RecordHeader("GC", 0x0135, 500).Raw("ten bytes!").bytes,
       .says = "it is cut short or holds no image that can be read (the general application "
               "image record is cut short: it claims 500 bytes and the file holds 10 of them)"},
      {.name = "an inputs image too large before a whole general image",
       .bytes = PackageBuilder(header).Image("IC", 0x0103, 65536u).Image("GC", 0x0135, 100u).bytes,
       .says = "the inputs controller image record claims 65536 bytes, more than the 65535 "
               "its start command can announce"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("damaged.bin", c.bytes);
    const RunResult run = Run({"burn", path});
    EXPECT_EQ(run.exit, cli::EXIT_PACKAGE_UNREADABLE);
    const std::string message = "the package " + path +
                                " is refused and nothing was sent: " + c.says +
                                "; get the package again, or a whole one from its builder (a "
                                "copy or download may have stopped part way)";
    EXPECT_EQ(run.err, "veltra: " + message + "\n");
    EXPECT_EQ(run.out, "");

    const RunResult json = Run({"burn", path, "--json"});
    EXPECT_EQ(json.exit, cli::EXIT_PACKAGE_UNREADABLE);
    const nlohmann::json event = nlohmann::json::parse(json.out, nullptr, false);
    EXPECT_EQ(event["event"], "error");
    EXPECT_EQ(event["exit"], cli::EXIT_PACKAGE_UNREADABLE);
    EXPECT_EQ(event["message"], message);
  }
  EXPECT_EQ(InstrumentCalls(), 0);
}

// Files of 5 GiB, sparse so that they cost no disk: each is judged by its first bytes and its
// headers, never by reading or holding what a record or a line claims. The speed and memory of
// the same files are measured in bench/large_file_bench.cpp.
TEST_F(PackageFilesTest, FilesOfAnySizeAreJudgedWithinBoundedMemory) {
  const PackageBuilder header = PackageBuilder().Header("mIMF", 3);
  const std::vector<std::uint8_t> traceHeader = [] {
    const std::string line = R"({"ev":"trace","format":1,"program":"p","version":"1"})"
                             "\n";
    return std::vector<std::uint8_t>(line.begin(), line.end());
  }();
  struct Case {
    const char* name = "";
    std::vector<std::uint8_t> start;
    std::vector<std::string> args;  // the file's path follows
    int exit = cli::EXIT_OK;
    const char* says = "";  // on standard output or error
  };
  const Case cases[] = {
      {.name = "inspect: an inputs record of 4 GiB is passed over",
       .start = PackageBuilder(header)
                    .Image("GC", 0x0135, 100u)
                    .RecordHeader("IC", 0x0103, 0xFFFFFFFF)
                    .bytes,
       .args = {"package", "inspect"},
       .says = "4294967295 bytes  [too large: its start command announces at most 65535 bytes; "
               "not read, the package goes on after it]"},
      {.name = "burn: the same package is refused",
       .start = PackageBuilder(header)
                    .Image("GC", 0x0135, 100u)
                    .RecordHeader("IC", 0x0103, 0xFFFFFFFF)
                    .bytes,
       .args = {"burn"},
       .exit = cli::EXIT_PACKAGE_UNREADABLE,
       .says = "the inputs controller image record claims 4294967295 bytes"},
      {.name = "inspect: a general record of 2 GiB alone",
       .start = PackageBuilder(header).RecordHeader("GC", 0x0135, 0x7FFFFFFF).bytes,
       .args = {"package", "inspect"},
       .exit = cli::EXIT_PACKAGE_UNREADABLE,
       .says = "The updater refuses this package: it is cut short or holds no image that can be "
               "read"},
      {.name = "burn: the same package is refused",
       .start = PackageBuilder(header).RecordHeader("GC", 0x0135, 0x7FFFFFFF).bytes,
       .args = {"burn"},
       .exit = cli::EXIT_PACKAGE_UNREADABLE,
       .says = "is refused and nothing was sent: it is cut short or holds no image that can be "
               "read"},
      {.name = "inspect: nothing but zeros",
       .args = {"package", "inspect"},
       .exit = cli::EXIT_PACKAGE_UNREADABLE,
       .says = "The updater refuses this package: it is no package: its header names neither a "
               "hardware version nor a driver range"},
      {.name = "trace show: nothing but zeros",
       .args = {"trace", "show"},
       .exit = cli::EXIT_FILE_ERROR,
       .says = ": line 1: longer than 1 MiB (1048576 bytes), the most a trace line may hold"},
      {.name = "trace show: a trace's first line, then zeros",
       .start = traceHeader,
       .args = {"trace", "show"},
       .exit = cli::EXIT_FILE_ERROR,
       .says = ": line 2: longer than 1 MiB (1048576 bytes), the most a trace line may hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("large.bin", c.start, kFiveGiB);
    std::vector<std::string> args = c.args;
    args.push_back(path);
    const RunResult run = RunWithinMemory(args);
    EXPECT_EQ(run.exit, c.exit) << run.err;
    EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
  }
  EXPECT_EQ(InstrumentCalls(), 0);

  // The replayer reads the same trace line by line and fails at its second line.
  const std::string trace = Write("large.jsonl", traceHeader, kFiveGiB);
  const int replayed = InChildWithinMemory([&] {
    auto reader = std::make_unique<platform::trace::TraceReader>();
    std::string error;
    if (!reader->Open(trace, error)) return 1;
    platform::trace::Replayer replayer(std::move(reader));
    if (replayer.BeginEnumeration() || replayer.Complete()) return 2;
    const std::string expected =
        "call 1, enumeration start, was asked where the trace cannot be read: line 2: longer "
        "than 1 MiB (1048576 bytes), the most a trace line may hold";
    return replayer.Outcome() == expected ? 0 : 3;
  });
  EXPECT_EQ(replayed, 0);
}

}  // namespace
