// The files a run writes (--vcd, --events): where each one goes, checked
// before the run starts, and how it is written.
//
// A regular file, or a name that does not exist yet, is written under a
// temporary name in the same directory and renamed over it when the run is
// complete, so a failed run leaves nothing half-written under that name. A
// symbolic link is followed: its target gets the data and the link stays.
// A FIFO or a character device (a terminal, /dev/null) is written in place,
// and "-" (or the very file standard output already is) means standard output.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fd_stream.h"

namespace nrf24sim {

struct OutputTarget {
  enum class Kind { StandardOutput, NewFile, RegularFile, Fifo, Device };
  std::string option;  // "--vcd"
  std::string name;    // as given
  std::string path;    // the file written, symbolic links followed
  Kind kind = Kind::NewFile;
  dev_t dev = 0;  // of an existing file
  ino_t ino = 0;
  mode_t mode = 0;  // of an existing regular file
};

// Works out where `name` goes without creating or opening anything; on a name
// that cannot be written returns nullopt with a one-line reason.
std::optional<OutputTarget> resolveOutput(const std::string& option, const std::string& name,
                                          std::string& error);

// Checks the outputs together: two that are one file, or one that is the
// file standard error writes to, are refused. When one of them is standard
// output the console moves to standard error (refused when standard output
// and standard error are one file).
bool planOutputs(const std::vector<const OutputTarget*>& outputs, bool& consoleToStandardError,
                 std::string& error);

class OutputFile {
 public:
  using Notice = std::function<void(const std::string&)>;

  // Opens `target` for writing. A FIFO without a reader is waited for, after
  // `waiting` has been told; a stop signal ends the wait with an error.
  static std::unique_ptr<OutputFile> open(const OutputTarget& target, const Notice& waiting,
                                          std::string& error);
  ~OutputFile();  // an uncommitted temporary file is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::ostream& stream() { return *stream_; }
  const OutputTarget& target() const { return target_; }
  // Writes out what is buffered; 0, or the errno of the first failed write.
  int flush();
  int writeError() const { return stream_->error(); }

  // Flushes and, for a temporary file, renames it over the target.
  bool commit(std::string& error);
  // Removes the temporary file (nothing else is touched).
  void discard();

 private:
  OutputFile(OutputTarget target, int fd, bool ownsFd, std::string temp);

  OutputTarget target_;
  int fd_;
  bool ownsFd_;
  std::string temp_;  // empty: written in place
  std::unique_ptr<FdStream> stream_;
  bool done_ = false;
};

}  // namespace nrf24sim
