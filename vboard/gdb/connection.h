// One client's byte stream (a connected socket). The descriptor belongs to
// whoever opened it; this class only reads, writes and waits.
#pragma once

#include <string>
#include <string_view>

namespace vboard::gdb {

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}

  enum class Wait { Data, Timeout, Closed };
  // Appends what has arrived to `bytes`, waiting up to `timeoutMs` (0: only
  // look). Closed when the peer hung up or the socket failed.
  Wait receive(std::string& bytes, int timeoutMs);
  // False when the peer is gone.
  bool send(std::string_view bytes);

  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace vboard::gdb
