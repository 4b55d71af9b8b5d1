/*
 * Owns the listening socket and the accept loop. run() polls for a client in 100 ms waits and
 * hands each connection to Session::serve. Meanwhile it installs a background hook, which the
 * session calls while idle and between run slices; the hook checks for a stop and accepts and
 * turns away any second client. Refused clients stay in refused_, each with its own decoder, until
 * they send a packet, hang up or run out of waits. A disconnected client sends the loop back to
 * waiting, and any other end returns.
 */
#include "vboard/gdb/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vboard/gdb/connection.h"

namespace vboard::gdb {

namespace {

// Poll timeout while waiting for a client, which also bounds how late a stop request is noticed.
constexpr int kWaitMs = 100;
// How long a turned-away client may take to send its first packet.
constexpr int kRefusalWaits = 20;
// The reply starts with `E.`, GDB's form of an error reply that carries text for the user.
constexpr const char* kBusy = "E.another GDB client is connected to this board; one at a time";

std::string describe(const sockaddr* sa) {
  char host[NI_MAXHOST] = "?", service[NI_MAXSERV] = "?";
  // The length passed must match the family, because sockaddr_storage may hold either kind of
  // address.
  const socklen_t len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  ::getnameinfo(sa, len, host, sizeof host, service, sizeof service,
                NI_NUMERICHOST | NI_NUMERICSERV);
  const bool v6 = sa->sa_family == AF_INET6;
  return (v6 ? "[" : "") + std::string(host) + (v6 ? "]:" : ":") + service;
}

}  // namespace

std::unique_ptr<Server> Server::listen(const std::string& host, std::uint16_t port,
                                       std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // AF_UNSPEC with a numeric service may yield both IPv4 and IPv6 candidates for `host`.
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    error = "cannot resolve " + host + ": " + ::gai_strerror(rc);
    return nullptr;
  }
  std::string why = "no address";
  // The first candidate that binds and listens is used; `why` keeps the last error for the message
  // if none does.
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 4) != 0) {
      why = std::strerror(errno);
      ::close(fd);
      continue;
    }
    // The address is read back from the socket because with port 0 the kernel picks the port;
    // address() and port() report what was actually bound.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    const std::uint16_t actual =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    std::string address = describe(reinterpret_cast<sockaddr*>(&bound));
    ::freeaddrinfo(found);
    return std::unique_ptr<Server>(new Server(fd, actual, std::move(address)));
  }
  ::freeaddrinfo(found);
  error = "cannot listen on " + host + ":" + service + ": " + why;
  return nullptr;
}

Server::~Server() {
  // The sockets of refused clients are owned here and closed together with the listener.
  for (auto& r : refused_) ::close(r.fd);
  ::close(listenFd_);
}

// Accepts one pending client; -1 on failure, which run() treats as no client yet.
int Server::acceptClient(std::string& peer) {
  sockaddr_storage from{};
  socklen_t len = sizeof from;
  const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
  if (fd < 0) return -1;
  // TCP_NODELAY sends short replies such as `+` and stop packets at once instead of holding them
  // back to batch them.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A client that stops reading must not block the board for ever.
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  peer = describe(reinterpret_cast<sockaddr*>(&from));
  return fd;
}

// Called through the session's background hook: it accepts at most one newcomer per call without
// waiting, then gives every refused client one non-blocking look.
void Server::turnAwayLateComers(const std::function<void(const std::string&)>& log) {
  pollfd p{listenFd_, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0) {
    std::string peer;
    const int fd = acceptClient(peer);
    if (fd >= 0) {
      log("refused a connection from " + peer + ": a GDB client is already connected");
      refused_.push_back(Refused{fd, peer, {}, 0});
    }
  }
  for (auto it = refused_.begin(); it != refused_.end();) {
    Connection c(it->fd);
    std::string bytes;
    const auto wait = c.receive(bytes, 0);
    bool answered = false;
    // A refused client's first complete packet gets an ack and the busy error; acks, nacks and bad
    // checksums that come before it are ignored.
    for (char ch : bytes) {
      if (auto event = it->decoder.push(ch); event && event->kind == Incoming::Kind::Packet) {
        c.send("+" + frame(kBusy));
        answered = true;
        break;
      }
    }
    // A refused client is closed once answered, once it hangs up, or after more than kRefusalWaits
    // looks; erase returns the next element, so the loop goes on from there.
    if (answered || wait == Connection::Wait::Closed || ++it->waits > kRefusalWaits) {
      ::close(it->fd);
      it = refused_.erase(it);
    } else {
      ++it;
    }
  }
}

// Once keepGoing_ returns false the stop stays requested, even if later calls would return true.
bool Server::stopWanted() {
  if (keepGoing_ && !keepGoing_()) stopRequested_ = true;
  return stopRequested_;
}

Session::End Server::run(Session& session, const std::function<void(const std::string&)>& log) {
  while (true) {
    std::string peer;
    int fd = -1;
    // A stop is checked before each 100 ms wait, so while no client is connected a request is seen
    // within about kWaitMs.
    while (fd < 0) {
      if (stopWanted()) return Session::End::Stopped;
      pollfd p{listenFd_, POLLIN, 0};
      if (::poll(&p, 1, kWaitMs) > 0) fd = acceptClient(peer);
    }
    log("GDB connected from " + peer);
    // The hook refers to this frame's `log`, the session and the server, so it and the notice sink
    // are cleared right after serve returns.
    session.setBackground([&] {
      if (stopWanted()) session.requestStop();
      turnAwayLateComers(log);
    });
    session.setNotice(log);
    Connection connection(fd);
    // Blocks until this client's session ends; the socket is closed here afterwards, because
    // Connection does not own it.
    const Session::End end = session.serve(connection);
    session.setBackground({});
    session.setNotice({});
    ::close(fd);
    switch (end) {
      case Session::End::Disconnected:
        log("GDB client " + peer + " left; the core stays halted, waiting for the next on " +
            address_);
        // Only a disconnect goes back to accepting; the target keeps its state for the next
        // client.
        continue;
      case Session::End::Detached:
        log("GDB detached: the board runs on");
        return end;
      case Session::End::Killed:
        log("GDB killed the run");
        return end;
      case Session::End::Exited:
        log("the run reached its end time; GDB was told the program exited");
        return end;
      case Session::End::Stopped:
        return end;
    }
  }
}

}  // namespace vboard::gdb
