#include "fd_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "signals.h"

namespace nrf24sim {

FdStreamBuf::FdStreamBuf(int fd) : fd_(fd) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

// The owner flushes and checks; what is left here is written without a word.
FdStreamBuf::~FdStreamBuf() { flushOut(); }

bool FdStreamBuf::writeAll(const char* data, std::size_t size) {
  if (error_ != 0) return false;
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      // A signal that ends the run may interrupt a write to a stalled reader.
      if (errno == EINTR && stopSignal() == 0) continue;
      error_ = errno;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool FdStreamBuf::flushOut() {
  const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
  const bool ok = pending == 0 ? error_ == 0 : writeAll(pbase(), pending);
  setp(buffer_.data(), buffer_.data() + buffer_.size());  // a failed write drops its data
  return ok;
}

FdStreamBuf::int_type FdStreamBuf::overflow(int_type c) {
  if (!flushOut()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int FdStreamBuf::sync() { return flushOut() ? 0 : -1; }

std::streamsize FdStreamBuf::xsputn(const char* s, std::streamsize n) {
  if (n > epptr() - pptr()) {
    if (!flushOut()) return 0;
    if (n >= epptr() - pptr()) return writeAll(s, static_cast<std::size_t>(n)) ? n : 0;
  }
  std::memcpy(pptr(), s, static_cast<std::size_t>(n));
  pbump(static_cast<int>(n));
  return n;
}

}  // namespace nrf24sim
