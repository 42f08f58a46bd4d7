#pragma once

#include <stdio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"

// veltra run inside the test, with what it wrote read back.
namespace cli_test {

struct RunResult {
  int exit = -1;
  std::string out;
  std::string err;
};

// Reads back what a run wrote to a stream opened on memory.
class Capture {
 public:
  Capture() : file_(open_memstream(&data_, &size_)) {}
  ~Capture() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(data_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::FILE* file() { return file_; }
  std::string Text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// Runs veltra with `args` in `environment`, and reads back what it wrote.
inline RunResult RunIn(cli::Environment environment, std::vector<std::string> args) {
  Capture out;
  Capture err;
  environment.out = out.file();
  environment.err = err.file();
  args.insert(args.begin(), "veltra");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  RunResult result;
  result.exit = cli::Run(static_cast<int>(argv.size()), argv.data(), environment);
  result.out = out.Text();
  result.err = err.Text();
  return result;
}

}  // namespace cli_test
