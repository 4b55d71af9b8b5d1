// The TCP server: one client at a time, the next one served after the
// first leaves, a late-comer told why it is turned away, and bind errors.
#include "vboard/gdb/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "gdb_fixture.h"

namespace gdbtest {
namespace {

using vboard::gdb::Server;
using vboard::gdb::Session;

// Connects over TCP to the loopback address; returns the descriptor, or -1 after closing the
// socket if the connection fails.
int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Port 0 lets the system pick a free port, read back through port().
    server = Server::listen("127.0.0.1", 0, error);
    ASSERT_TRUE(server) << error;
    Session::Options options;
    options.memory = smallMap();
    session = std::make_unique<Session>(core, options);
    // The server runs on its own thread, serving each client with this one session; log lines
    // arrive from that thread, hence the mutex.
    served = std::async(std::launch::async, [this] {
      return server->run(*session, [this](const std::string& line) {
        std::lock_guard lock(logMutex);
        log.push_back(line);
      });
    });
  }
  void TearDown() override {
    // Asks the server to stop first, so the wait on its thread can finish.
    server->requestStop();
    if (served.valid()) served.wait();
  }
  std::vector<std::string> logLines() {
    std::lock_guard lock(logMutex);
    return log;
  }

  FakeCore core;
  std::unique_ptr<Server> server;
  std::unique_ptr<Session> session;
  std::future<Session::End> served;
  std::mutex logMutex;
  std::vector<std::string> log;
};

TEST_F(ServerTest, OneClientAtATimeAndTheNextAfterTheFirstLeaves) {
  EXPECT_EQ(server->address(), "127.0.0.1:" + std::to_string(server->port()));
  const int first = connectTo(server->port());
  ASSERT_GE(first, 0);
  Client a(first);
  EXPECT_EQ(a.ask("M20000000,1:7f"), "OK");

  // The first client is still connected, so this one is the late-comer that must be refused.
  const int second = connectTo(server->port());
  ASSERT_GE(second, 0) << "the late-comer is accepted, to be told why it is turned away";
  Client b(second);
  b.packet("qSupported:multiprocess+");
  const auto refusal = b.reply();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->substr(0, 2), "E.");
  EXPECT_NE(refusal->find("another GDB client"), std::string::npos);
  // byte gives -1 at end of stream, so this checks that the server closed the refused connection.
  EXPECT_EQ(b.byte(), -1) << "and then closed";
  ::close(second);
  EXPECT_EQ(a.ask("m20000000,1"), "7f") << "the first client is still served";

  ::close(first);
  // Closing the first client frees the server to accept the next one.
  const int third = connectTo(server->port());
  ASSERT_GE(third, 0);
  Client c(third);
  EXPECT_EQ(c.ask("m20000000,1"), "7f") << "the board kept its state for the next client";
  EXPECT_EQ(c.ask("D"), "OK");
  // Detaching ends run, whose result is how the session ended.
  ASSERT_EQ(served.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(served.get(), Session::End::Detached);
  ::close(third);
  const auto lines = logLines();
  const auto has = [&](const char* text) {
    for (const auto& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("refused a connection from 127.0.0.1:"));
  EXPECT_TRUE(has("left"));
  EXPECT_TRUE(has("detached"));
}

TEST(ServerListen, ReportsWhyItCannotListen) {
  std::string error;
  auto first = Server::listen("127.0.0.1", 0, error);
  ASSERT_TRUE(first) << error;
  // The first server still holds the port, so a second listen on it fails with a message naming
  // the address.
  EXPECT_FALSE(Server::listen("127.0.0.1", first->port(), error));
  EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(first->port())),
            std::string::npos)
      << error;
  // The .invalid top-level domain is reserved and never resolves, so this reaches the resolve
  // error.
  EXPECT_FALSE(Server::listen("no-such-host.invalid", 3333, error));
  EXPECT_NE(error.find("cannot resolve no-such-host.invalid"), std::string::npos) << error;
}

}  // namespace
}  // namespace gdbtest
