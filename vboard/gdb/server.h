// The GDB server's socket: it listens on one address, serves one client at
// a time through a Session, and turns away anyone who connects meanwhile
// with an error reply the client prints.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vboard/gdb/packet.h"
#include "vboard/gdb/session.h"

namespace vboard::gdb {

class Server {
 public:
  // Binds `host` (a name or an address) and `port` (0: any free port).
  // Nothing, with a one-line reason in `error`, when that fails.
  static std::unique_ptr<Server> listen(const std::string& host, std::uint16_t port,
                                        std::string& error);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }  // "host:port" as bound

  // Serves clients one after another until one detaches or kills, the
  // session's process exits, or stop is requested. `log` gets one line per
  // connection, departure and refusal.
  Session::End run(Session& session, const std::function<void(const std::string&)>& log);

  // Safe from a signal handler: run() returns Session::End::Stopped soon.
  void requestStop() { stopRequested_ = true; }
  // Called about every 100 ms while waiting, and between slices of a run
  // (the owner writes out what the board did); false stops the server as
  // requestStop() does.
  void setKeepGoing(std::function<bool()> keepGoing) { keepGoing_ = std::move(keepGoing); }

 private:
  Server(int fd, std::uint16_t port, std::string address)
      : listenFd_(fd), port_(port), address_(std::move(address)) {}

  // A client that connected while another is served: it is told so once it
  // has sent its first packet, then closed.
  struct Refused {
    int fd;
    std::string peer;
    PacketDecoder decoder;
    int waits = 0;
  };
  int acceptClient(std::string& peer);
  void turnAwayLateComers(const std::function<void(const std::string&)>& log);
  bool stopWanted();

  int listenFd_;
  std::uint16_t port_;
  std::string address_;
  std::atomic<bool> stopRequested_{false};
  std::function<bool()> keepGoing_;
  std::vector<Refused> refused_;
};

}  // namespace vboard::gdb
