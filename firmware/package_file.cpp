#include "firmware/package_reader.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace firmware {

namespace {

#ifdef _WIN32

class FileSource final : public ByteSource {
 public:
  FileSource(HANDLE file, std::uint64_t size) : file_(file), remaining_(size) {}
  ~FileSource() override { CloseHandle(file_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
    std::size_t done = 0;
    while (done < count) {
      const std::size_t left = count - done;
      const DWORD piece = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
      DWORD got = 0;
      if (!ReadFile(file_, buffer + done, piece, &got, nullptr) || got == 0) break;
      done += got;
    }
    remaining_ -= done < remaining_ ? done : remaining_;
    return done;
  }
  std::uint64_t Remaining() const override { return remaining_; }
  std::uint64_t Skip(std::uint64_t count) override {
    const std::uint64_t taken = count < remaining_ ? count : remaining_;
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(taken);
    if (!SetFilePointerEx(file_, distance, nullptr, FILE_CURRENT)) return 0;
    remaining_ -= taken;
    return taken;
  }

 private:
  HANDLE file_;
  std::uint64_t remaining_;
};

#else

class FileSource final : public ByteSource {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), remaining_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t got = ::read(fd_, buffer + done, count - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    remaining_ -= done < remaining_ ? done : remaining_;
    return done;
  }
  std::uint64_t Remaining() const override { return remaining_; }
  // A seek, so that passing over a record costs nothing whatever its size.
  std::uint64_t Skip(std::uint64_t count) override {
    const std::uint64_t taken = count < remaining_ ? count : remaining_;
    if (::lseek(fd_, static_cast<off_t>(taken), SEEK_CUR) < 0) return 0;
    remaining_ -= taken;
    return taken;
  }

 private:
  int fd_;
  std::uint64_t remaining_;
};

#endif

}  // namespace

std::unique_ptr<ByteSource> OpenPackageFile(const char* path, OpenProblem* problem) {
  OpenProblem ignored = OpenProblem::None;
  OpenProblem& why = problem != nullptr ? *problem : ignored;
  why = OpenProblem::None;
#ifdef _WIN32
  // Share mode 0: nobody else may open the file while it is read, and the open fails while
  // someone else holds it.
  HANDLE file =
      CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesA(path);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      why = OpenProblem::Missing;
    } else if (attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      why = OpenProblem::Directory;
    } else {
      why = OpenProblem::Unreadable;
    }
    return nullptr;
  }
  // A console, a printer port or a pipe opens like a file but is none: reading one could wait
  // for ever.
  const DWORD type = GetFileType(file);
  LARGE_INTEGER size{};
  if (type != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
    CloseHandle(file);
    why = type == FILE_TYPE_CHAR   ? OpenProblem::Device
          : type == FILE_TYPE_PIPE ? OpenProblem::Fifo
                                   : OpenProblem::NotRegular;
    return nullptr;
  }
  return std::make_unique<FileSource>(file, static_cast<std::uint64_t>(size.QuadPart));
#else
  // POSIX cannot refuse other openers, so this is a plain open. A directory or a device would
  // open here but not on Windows, and a FIFO could block the window: only regular files count.
  // O_NONBLOCK lets the open of a FIFO return at once, without waiting for a writer.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  const int openError = fd < 0 ? errno : 0;
  struct stat info {};
  // What the path is, even when it could not be opened (a socket, or a file without read
  // permission), so that the caller can say so.
  const bool known = fd >= 0 ? ::fstat(fd, &info) == 0 : ::stat(path, &info) == 0;
  if (fd >= 0 && known && S_ISREG(info.st_mode)) {
    return std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(info.st_size));
  }
  if (fd >= 0) ::close(fd);
  if (!known) {
    why = openError == ENOENT || openError == ENOTDIR ? OpenProblem::Missing
                                                      : OpenProblem::Unreadable;
  } else if (S_ISREG(info.st_mode)) {
    why = OpenProblem::Unreadable;
  } else if (S_ISDIR(info.st_mode)) {
    why = OpenProblem::Directory;
  } else if (S_ISFIFO(info.st_mode)) {
    why = OpenProblem::Fifo;
  } else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
    why = OpenProblem::Device;
  } else if (S_ISSOCK(info.st_mode)) {
    why = OpenProblem::Socket;
  } else {
    why = OpenProblem::NotRegular;
  }
  return nullptr;
#endif
}

namespace {
constexpr const char* kDefaultPackageName = "UpdateAppImg.bin";
}  // namespace

std::string DefaultPackagePath(const std::string& programPath) {
  // Windows paths use backslashes; the Linux build gets a path with slashes from the system,
  // so there a slash separates as well.
#ifdef _WIN32
  const std::string::size_type separator = programPath.find_last_of('\\');
#else
  const std::string::size_type separator = programPath.find_last_of("\\/");
#endif
  // A path without a separator is kept whole, and the name goes straight after it.
  const std::string::size_type end =
      separator == std::string::npos ? programPath.size() : separator + 1;
  return programPath.substr(0, end) + kDefaultPackageName;
}

}  // namespace firmware
