/*
 * Wraps poll, recv and send on a connected socket: receive waits once and appends what one read
 * returns, and send loops until every byte is out or the peer is lost.
 */
#include "vboard/gdb/connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace vboard::gdb {

Connection::Wait Connection::receive(std::string& bytes, int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  const int n = ::poll(&p, 1, timeoutMs);
  // An interrupted poll counts as a timeout, so the caller simply waits again; any other poll
  // error ends the connection.
  if (n < 0) return errno == EINTR ? Wait::Timeout : Wait::Closed;
  if (n == 0) return Wait::Timeout;
  char buf[4096];
  const ssize_t got = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
  if (got > 0) {
    bytes.append(buf, static_cast<std::size_t>(got));
    return Wait::Data;
  }
  // recv returning 0 means the peer closed; a read that would block is only a timeout.
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Wait::Timeout;
  return Wait::Closed;
}

bool Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE; a partial send
    // is trimmed off and the rest retried.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd_, POLLOUT, 0};
        // A full send buffer gets one second to drain each time; no room by then ends the send.
        if (::poll(&p, 1, 1000) <= 0) return false;
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace vboard::gdb
