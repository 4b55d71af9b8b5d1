/*
 * Decides where each --vcd or --events output goes, checks the outputs against each other, then
 * writes them. The order of use is resolveOutput for each name, which inspects the file system
 * without creating anything, then planOutputs over all the targets, then OutputFile::open. The
 * caller writes through stream() and ends with commit() or discard(). Regular and new files are
 * written to a temporary file in the target's directory and renamed over the target on commit.
 * Standard output, FIFOs and character devices are written in place. The destructor discards
 * anything that was not committed.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "signals.h"

namespace nrf24sim {

namespace {

std::string reason(int error) { return std::strerror(error); }

// "a/b" gives "a", "/x" gives "/", and a bare "x" gives ".", so the result can always be passed to
// realpath or access.
std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name ending in a slash, such as "out/", yields an empty base, which resolveOutput refuses as a
// directory.
std::string baseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path a chain of symbolic links ends at (which need not exist).
std::optional<std::string> followLinks(std::string path, int& error) {
  // Each hop uses lstat so the link itself is seen. ENOENT ends the walk with the dangling name,
  // which is where the new file will be created. The walk gives up with ELOOP after 40 links.
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      error = errno;
      return std::nullopt;
    }
    if (!S_ISLNK(st.st_mode)) return path;
    if (hops == 40) {
      error = ELOOP;
      return std::nullopt;
    }
    char buf[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n < 0) {
      error = errno;
      return std::nullopt;
    }
    const std::string target(buf, static_cast<std::size_t>(n));
    // A relative target is taken from the link's own directory: the link "/d/l" pointing to "x"
    // continues at "/d/x".
    path = target[0] == '/' ? target : directoryOf(path).append("/").append(target);
  }
}

bool statFd(int fd, struct stat& st) { return fstat(fd, &st) == 0; }

// Writing a character device twice mixes nothing in a file.
bool isOneFile(const struct stat& a, const struct stat& b) {
  // Character devices never count as one file, so /dev/null or a terminal may receive several
  // outputs at once.
  return !S_ISCHR(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An existing file is compared by device and inode, so two names reaching it through links clash.
// A new file has no inode yet and is compared by its resolved path.
bool sameFile(const OutputTarget& a, const OutputTarget& b) {
  using Kind = OutputTarget::Kind;
  if (a.kind == Kind::StandardOutput || b.kind == Kind::StandardOutput) {
    return a.kind == b.kind;
  }
  if (a.kind == Kind::Device || b.kind == Kind::Device) return false;
  if (a.kind == Kind::NewFile || b.kind == Kind::NewFile) return a.path == b.path;
  return a.dev == b.dev && a.ino == b.ino;
}

// The umask can only be read by setting it, so it is set to 0 and restored at once; with umask 022
// a new file gets 0644.
mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::optional<OutputTarget> resolveOutput(const std::string& option, const std::string& name,
                                          std::string& error) {
  using Kind = OutputTarget::Kind;
  OutputTarget t;
  t.option = option;
  t.name = name;
  if (name == "-") {
    t.kind = Kind::StandardOutput;
    t.path = "standard output";
    return t;
  }
  if (name.empty()) {
    error = option + " needs a file name ('-' for standard output)";
    return std::nullopt;
  }
  const auto cannot = [&](int e) {
    error = "cannot write " + name + ": " + reason(e);
    return std::nullopt;
  };
  struct stat st {};
  // stat follows symbolic links, so the type checked below is the type of the link's target.
  if (stat(name.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      error = name + " is a directory";
      return std::nullopt;
    }
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
      error = name + " is not a regular file, a FIFO or a character device";
      return std::nullopt;
    }
    if (access(name.c_str(), W_OK) != 0) return cannot(errno);
    t.dev = st.st_dev;
    t.ino = st.st_ino;
    // The permission bits are kept so the renamed replacement gets the same mode as the file it
    // replaces.
    t.mode = st.st_mode & 07777;
    struct stat out {
    }, err{};
    // When the shell has already redirected standard output to this very file, the file is written
    // through that descriptor instead of being replaced by a rename.
    if (statFd(STDOUT_FILENO, out) && isOneFile(st, out)) {
      t.kind = Kind::StandardOutput;  // already where standard output goes
      t.path = "standard output";
      return t;
    }
    if (statFd(STDERR_FILENO, err) && isOneFile(st, err)) {
      error = name + " is standard error, where the summary goes";
      return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
      // Written in place, through the name as given (/dev/stdout and its
      // kind are links the kernel resolves).
      t.kind = S_ISFIFO(st.st_mode) ? Kind::Fifo : Kind::Device;
      t.path = name;
      return t;
    }
    // realpath resolves the links, so the later rename replaces the target and leaves the link in
    // place.
    char real[PATH_MAX];
    if (realpath(name.c_str(), real) == nullptr) return cannot(errno);
    t.kind = Kind::RegularFile;
    t.path = real;
  } else if (errno == ENOENT) {
    // A new file; a dangling symbolic link names where it is to be.
    int e = 0;
    const auto followed = followLinks(name, e);
    if (!followed) return cannot(e);
    const std::string base = baseOf(*followed);
    if (base.empty() || base == "." || base == "..") {
      error = name + " is a directory";
      return std::nullopt;
    }
    char real[PATH_MAX];
    // The directory must already exist; realpath fails otherwise, and its errno becomes the
    // reason.
    if (realpath(directoryOf(*followed).c_str(), real) == nullptr) return cannot(errno);
    t.kind = Kind::NewFile;
    // When the directory resolves to "/", no second slash is added, giving "/name" rather than
    // "//name".
    t.path = std::string(real) + (real[1] == '\0' ? "" : "/") + base;
  } else {
    return cannot(errno);
  }
  // The temporary file goes beside the target.
  if (access(directoryOf(t.path).c_str(), W_OK | X_OK) != 0) return cannot(errno);
  return t;
}

// Every pair is compared, and the first clash is reported with both option names. A terminal
// shared by standard output and standard error is a character device, so it passes; a redirection
// such as ">log 2>&1" is refused.
bool planOutputs(const std::vector<const OutputTarget*>& outputs, bool& consoleToStandardError,
                 std::string& error) {
  consoleToStandardError = false;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      if (sameFile(*outputs[i], *outputs[j])) {
        error = outputs[i]->option + " and " + outputs[j]->option + " name the same file (" +
                outputs[j]->name + ")";
        return false;
      }
    }
    if (outputs[i]->kind == OutputTarget::Kind::StandardOutput) consoleToStandardError = true;
  }
  struct stat out {
  }, err{};
  if (consoleToStandardError && statFd(STDOUT_FILENO, out) && statFd(STDERR_FILENO, err) &&
      isOneFile(out, err)) {
    error =
        "standard output and standard error are one file: the console would be mixed into the "
        "output written to standard output";
    return false;
  }
  return true;
}

OutputFile::OutputFile(OutputTarget target, int fd, bool ownsFd, std::string temp)
    : target_(std::move(target)),
      fd_(fd),
      ownsFd_(ownsFd),
      temp_(std::move(temp)),
      stream_(std::make_unique<FdStream>(fd)) {}

std::unique_ptr<OutputFile> OutputFile::open(const OutputTarget& target, const Notice& waiting,
                                             std::string& error) {
  using Kind = OutputTarget::Kind;
  const auto cannot = [&](int e) {
    error = "cannot write " + target.name + ": " + reason(e);
    return nullptr;
  };
  switch (target.kind) {
    case Kind::StandardOutput:
      // Standard output is not owned, so commit and discard never close descriptor 1.
      return std::unique_ptr<OutputFile>(new OutputFile(target, STDOUT_FILENO, false, ""));
    case Kind::Device: {
      // O_NOCTTY keeps an opened terminal from becoming the controlling terminal.
      const int fd = ::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return cannot(errno);
      return std::unique_ptr<OutputFile>(new OutputFile(target, fd, true, ""));
    }
    case Kind::Fifo: {
      // A non-blocking open fails with ENXIO when there is no reader, which gives a chance to
      // announce the wait before the blocking open.
      int fd = ::open(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && errno == ENXIO) {  // no reader yet
        if (waiting) waiting("waiting for a reader on " + target.name);
        fd = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 && errno == EINTR && stopSignal() != 0) {
          error = "interrupted while waiting for a reader on " + target.name;
          return nullptr;
        }
      } else if (fd >= 0) {
        // The non-blocking flag is cleared so that writes wait when the pipe fills instead of
        // failing with EAGAIN.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      }
      if (fd < 0) return cannot(errno);
      return std::unique_ptr<OutputFile>(new OutputFile(target, fd, true, ""));
    }
    case Kind::NewFile:
    case Kind::RegularFile: {
      // Say which file failed: /proc, for one, has files but takes no new ones.
      const std::string directory = directoryOf(target.path);
      // mkostemp replaces the six X characters, so "/d/out.vcd" is written as a hidden
      // "/d/.out.vcd.XXXXXX" with a unique suffix.
      std::string temp = directory + "/." + baseOf(target.path) + ".XXXXXX";
      const int fd = mkostemp(temp.data(), O_CLOEXEC);
      if (fd < 0) {
        error = "cannot write " + target.name + ": creating its temporary file in " + directory +
                " failed: " + reason(errno);
        return nullptr;
      }
      // mkostemp creates the file with mode 0600; this gives it the old file's mode, or the umask
      // default for a new file, before it takes the target's name.
      fchmod(fd, target.kind == Kind::RegularFile ? target.mode : newFileMode());
      return std::unique_ptr<OutputFile>(new OutputFile(target, fd, true, std::move(temp)));
    }
  }
  return nullptr;
}

OutputFile::~OutputFile() {
  if (!done_) discard();
}

int OutputFile::flush() {
  stream_->flushOut();
  return stream_->error();
}

// done_ is set first so the destructor does not discard a second time. A failed close counts as a
// write error, because some file systems report write failures only on close.
bool OutputFile::commit(std::string& error) {
  done_ = true;
  const int writeError = flush();
  int closeError = 0;
  if (ownsFd_ && ::close(fd_) != 0) closeError = errno;
  ownsFd_ = false;
  if (writeError != 0 || closeError != 0) {
    error = "writing " + target_.name + " failed: " + reason(writeError ? writeError : closeError);
    if (!temp_.empty()) ::unlink(temp_.c_str());
    return false;
  }
  // The rename replaces the target in one step because the temporary file is in the same
  // directory. On failure the target is left as it was and only the temporary file is removed.
  if (!temp_.empty() && std::rename(temp_.c_str(), target_.path.c_str()) != 0) {
    error = "cannot replace " + target_.name + ": " + reason(errno);
    ::unlink(temp_.c_str());
    return false;
  }
  return true;
}

void OutputFile::discard() {
  done_ = true;
  // An in-place output already holds part of the data, so the buffered rest is flushed. A
  // temporary file is simply removed.
  if (temp_.empty()) stream_->flushOut();  // in place: what was written goes out
  if (ownsFd_) ::close(fd_);
  ownsFd_ = false;
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

}  // namespace nrf24sim
