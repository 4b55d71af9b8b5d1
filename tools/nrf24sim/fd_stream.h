// An output stream on a file descriptor that keeps the cause of the first
// failed write (errno), so that "No space left on device" or a reader that
// went away (EPIPE) can be reported as such.
#pragma once

#include <array>
#include <ostream>
#include <streambuf>

namespace nrf24sim {

class FdStreamBuf : public std::streambuf {
 public:
  explicit FdStreamBuf(int fd);
  ~FdStreamBuf() override;
  FdStreamBuf(const FdStreamBuf&) = delete;
  FdStreamBuf& operator=(const FdStreamBuf&) = delete;

  int fd() const { return fd_; }
  int error() const { return error_; }  // errno of the first failed write, 0 if none
  // Writes out the buffer; false once any write has failed.
  bool flushOut();

 protected:
  int_type overflow(int_type c) override;
  int sync() override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  bool writeAll(const char* data, std::size_t size);

  int fd_;
  int error_ = 0;
  std::array<char, 1 << 16> buffer_;
};

class FdStream : public std::ostream {
 public:
  explicit FdStream(int fd) : std::ostream(nullptr), buf_(fd) { rdbuf(&buf_); }
  int fd() const { return buf_.fd(); }
  int error() const { return buf_.error(); }
  bool flushOut() { return buf_.flushOut(); }

 private:
  FdStreamBuf buf_;
};

}  // namespace nrf24sim
