// The session against a small in-memory core: the exchanges GDB starts
// with, and every way a request can be wrong.
#include <regex>

#include "gdb_fixture.h"
#include "vboard/gdb/target_description.h"

namespace gdbtest {
namespace {

using vboard::gdb::registerBlockBytes;

TEST_F(SessionTest, ConnectsAsGdbDoesAndStopsAcknowledgingAfterNoAckMode) {
  start();
  gdb().raw("+");
  gdb().packet("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=i386");
  EXPECT_EQ(gdb().byte(), '+');
  const auto features = gdb().reply().value_or("");
  for (const char* want : {"PacketSize=4000", "qXfer:features:read+", "qXfer:memory-map:read+",
                           "QStartNoAckMode+", "multiprocess+", "vContSupported+"}) {
    EXPECT_NE(features.find(want), std::string::npos) << want;
  }
  EXPECT_EQ(gdb().ask("vMustReplyEmpty"), "");
  gdb().packet("QStartNoAckMode");
  EXPECT_EQ(gdb().byte(), '+');
  EXPECT_EQ(gdb().reply(), "OK");
  gdb().raw("+");
  gdb().packet("?");
  EXPECT_EQ(gdb().byte(), '$') << "no acknowledgement in no-ack mode";
  // The rest of the `?` reply.
  std::string rest;
  for (int c; (c = gdb().byte()) != '#' && c >= 0;) rest += static_cast<char>(c);
  gdb().byte(), gdb().byte();
  EXPECT_EQ(rest, "T05thread:p1.1;");
  EXPECT_EQ(gdb().ask("qfThreadInfo"), "mp1.1");
  EXPECT_EQ(gdb().ask("qsThreadInfo"), "l");
  EXPECT_EQ(gdb().ask("qC"), "QCp1.1");
  EXPECT_EQ(gdb().ask("qAttached:1"), "1");
  EXPECT_EQ(gdb().ask("qTStatus"), "") << "unknown packets get an empty reply";
  EXPECT_EQ(gdb().ask("vCont?"), "vCont;c;C;s;S;t;r");
}

TEST_F(SessionTest, DocumentsArriveInChunksThatReassemble) {
  start();
  const std::string xml = vboard::gdb::targetDescription();
  std::string got;
  for (std::size_t offset = 0;;) {
    char req[64];
    std::snprintf(req, sizeof req, "qXfer:features:read:target.xml:%zx,fb", offset);
    const auto r = gdb().ask(req);
    ASSERT_FALSE(r.empty());
    ASSERT_TRUE(r[0] == 'm' || r[0] == 'l') << r;
    got += r.substr(1);
    offset += r.size() - 1;
    if (r[0] == 'l') break;
  }
  EXPECT_EQ(got, xml);
  // What GDB insists on: xpsr numbered 25, msp and psp in the m-system feature.
  EXPECT_NE(xml.find("name=\"xpsr\" bitsize=\"32\" regnum=\"25\""), std::string::npos);
  const auto system = xml.find("org.gnu.gdb.arm.m-system");
  EXPECT_NE(xml.find("\"msp\"", system), std::string::npos);
  EXPECT_NE(xml.find("\"psp\"", system), std::string::npos);

  const auto map = gdb().ask("qXfer:memory-map:read::0,1000");
  EXPECT_EQ(map[0], 'l');
  EXPECT_NE(map.find("<memory type=\"flash\" start=\"0x08000000\" length=\"0x2000\">"),
            std::string::npos);
  EXPECT_NE(map.find("<property name=\"blocksize\">0x800</property>"), std::string::npos);
  EXPECT_EQ(gdb().ask("qXfer:features:read:other.xml:0,100"), "E00");
  EXPECT_EQ(gdb().ask("qXfer:features:read:target.xml:zz"), "E01");
  EXPECT_EQ(gdb().ask("qXfer:features:read:target.xml:ffff,10"), "l");
}

TEST_F(SessionTest, RegistersTravelInNumberOrderWithXpsrAfterPc) {
  core.regs[CoreRegister::R0] = 0x11223344;
  core.regs[CoreRegister::PC] = 0x08000100;
  core.regs[CoreRegister::XPSR] = 0x01000000;
  core.regs[CoreRegister::D0] = 0x3FF0000000000000;
  core.regs[CoreRegister::CONTROL] = 0x4;
  start();
  const auto g = gdb().ask("g");
  ASSERT_EQ(g.size(), 2u * registerBlockBytes());
  EXPECT_EQ(g.size(), 448u);
  EXPECT_EQ(g.substr(0, 8), "44332211");
  EXPECT_EQ(g.substr(2 * 60, 8), "00010008") << "pc";
  EXPECT_EQ(g.substr(2 * 64, 8), "00000001") << "xpsr";
  EXPECT_EQ(g.substr(2 * 68, 16), "000000000000f03f") << "d0";
  EXPECT_EQ(g.substr(448 - 8), "04000000") << "control last";

  // Single registers by GDB's numbers: d1 (0x1b), msp (0x2b), xpsr (0x19).
  EXPECT_EQ(gdb().ask("P1b=000000000000c03f"), "OK");
  EXPECT_EQ(core.regs[CoreRegister::D1], 0x3FC0000000000000u);
  EXPECT_EQ(gdb().ask("P2b=00800020"), "OK");
  EXPECT_EQ(core.regs[CoreRegister::MSP], 0x20008000u);
  EXPECT_EQ(gdb().ask("p19"), "00000001");

  // G writes everything at once, or nothing.
  std::string all = g;
  all.replace(0, 8, "efbeadde");
  EXPECT_EQ(gdb().ask("G" + all), "OK");
  EXPECT_EQ(core.regs[CoreRegister::R0], 0xDEADBEEFu);
  for (const std::string& bad : {"G" + g.substr(2), "G" + g.substr(0, 446) + "zz"}) {
    EXPECT_EQ(gdb().ask(bad), "E01");
  }
  EXPECT_EQ(core.regs[CoreRegister::R0], 0xDEADBEEFu);
  for (const char* bad : {"p10", "p18", "p31", "pzz", "P0=1234", "P0", "Pff=00000000"}) {
    EXPECT_EQ(gdb().ask(bad), "E01") << bad;
  }
}

TEST_F(SessionTest, MemoryInsideTheMapAndErrorsOutsideIt) {
  start();
  EXPECT_EQ(gdb().ask("M20000010,4:deadbeef"), "OK");
  EXPECT_EQ(gdb().ask("m20000010,4"), "deadbeef");
  // Binary writes: escaped '#', '}' and '*' land as themselves.
  gdb().packet(std::string("X20000020,4:}\x03}]}\x0a!"));
  EXPECT_EQ(gdb().reply(), "OK");
  EXPECT_EQ(gdb().ask("m20000020,4"), "237d2a21");
  EXPECT_EQ(gdb().ask("X8000000,0:"), "OK") << "GDB's probe for X";

  struct Bad {
    const char* packet;
    const char* why;
  };
  for (const Bad& b :
       {Bad{"m30000000,4", "outside the map"}, Bad{"m20000ffe,4", "runs past the end of RAM"},
        Bad{"mfffffffe,4", "wraps around"}, Bad{"m20000000", "no length"}, Bad{"mxyz,4", "not hex"},
        Bad{"M20000000,4:dead", "fewer bytes than said"},
        Bad{"M20000000,2:deadbeef", "more bytes than said"}, Bad{"M20000000,2:dexx", "not hex"},
        Bad{"M30000000,1:00", "outside"}, Bad{"X20000000,2:a", "short binary"},
        Bad{"X20000000,1", "no data"}, Bad{"M8000000,2:0000", "flash is programmed, not written"},
        Bad{"X8000010,1:a", "flash, binary"}}) {
    EXPECT_EQ(gdb().ask(b.packet), "E01") << b.packet << ": " << b.why;
  }
  EXPECT_EQ(gdb().ask("m20000010,4"), "deadbeef") << "a failed request changed memory";
  EXPECT_EQ(gdb().ask("m8000000,2"), "ffff");
  // A write the core refuses is an error, and the board's user is told why.
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(gdb().ask("M20000ffe,2:0102"), "E01");
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0], "GDB's write of 2 bytes at 0x20000ffe refused: the byte that refuses");
  // A read longer than a packet holds comes back shorter, not as an error.
  const auto big = gdb().ask("m20000000,1000");
  EXPECT_GT(big.size(), 0u);
  EXPECT_LE(big.size() + 4, vboard::gdb::kMaxPacket);
}

TEST_F(SessionTest, LoadErasesWritesAndResetsFlashAndComparesByCrc) {
  core.flash[0] = 0;
  start();
  EXPECT_EQ(gdb().ask("vFlashErase:08000000,00000800"), "OK");
  EXPECT_EQ(core.flash[0], 0xFF);
  gdb().packet("vFlashWrite:8000004:123456789");
  EXPECT_EQ(gdb().reply(), "OK");
  EXPECT_EQ(gdb().ask("vFlashDone"), "OK");
  EXPECT_EQ(core.resets, 1) << "the core restarts from the new vector table";
  // CRC-32/MPEG-2 of "123456789" is 0x0376E6E7.
  EXPECT_EQ(gdb().ask("qCRC:8000004,9"), "C0376e6e7");

  for (const char* bad : {"vFlashErase:08000400,00000800", "vFlashErase:08000000,00000400",
                          "vFlashErase:08000000,00004000", "vFlashErase:20000000,00000800",
                          "vFlashErase:0800", "vFlashWrite:20000000:ab", "vFlashWrite:8001fff:ab",
                          "vFlashWrite:zz:ab", "qCRC:30000000,4", "qCRC:8000000"}) {
    EXPECT_EQ(gdb().ask(bad), "E01") << bad;
  }
}

TEST_F(SessionTest, DamagedAndOversizedPacketsChangeNothingAndTheSessionGoesOn) {
  start();
  // In ack mode a bad checksum asks for the packet again, and it is not acted on.
  gdb().raw("$M20000000,1:aa#00");
  EXPECT_EQ(gdb().byte(), '-');
  EXPECT_EQ(core.ram[0], 0);
  EXPECT_EQ(gdb().ask("m20000000,1"), "00");
  // A lost reply is sent again on `-`.
  gdb().raw("-");
  EXPECT_EQ(gdb().reply(), "00");
  // Damaged is damaged, however long: a megabyte of it gets `-` and nothing else.
  gdb().raw("$X20000000,1:" + std::string(1 << 20, 'a') + "#00");
  EXPECT_EQ(gdb().byte(), '-');
  EXPECT_EQ(gdb().byte(200), -1);
  // An intact packet over the advertised size is taken, and refused.
  const std::string tooLong = "X20000000,1:" + std::string(vboard::gdb::kMaxPacket, 'a');
  gdb().raw(Client::framed(tooLong));
  EXPECT_EQ(gdb().byte(), '+');
  EXPECT_EQ(gdb().reply(), "E01");
  EXPECT_EQ(core.ram[0], 0);
  gdb().raw(std::string("\x03garbage\r\n"));
  EXPECT_EQ(gdb().ask("m20000000,1"), "00");
  // In no-ack mode there is no `-`: a damaged packet gets an error instead.
  EXPECT_EQ(gdb().ask("QStartNoAckMode"), "OK");
  gdb().raw("$M20000000,1:aa#00");
  EXPECT_EQ(gdb().reply(), "E01");
  EXPECT_EQ(core.ram[0], 0);
  EXPECT_EQ(gdb().ask(""), "");
  for (const char* bad :
       {"Z1", "Z1,zz,2", "Z2,20000000,0", "Z2,30000000,4", "Z0,30000000,2", "Z2,20000800,4",
        "c12345678901234567", "vCont;", "vCont;rzz", "vCont;x", "qRcmd,zz"}) {
    EXPECT_EQ(gdb().ask(bad), "E01") << bad;
  }
  EXPECT_EQ(gdb().ask("Z5,20000000,4"), "") << "an unknown kind is not supported";
}

// A client that sends far more than it has had answers for is not dropped
// from: the session stops reading until it has answered what it took.
TEST_F(SessionTest, EveryPacketOfABurstIsAnsweredInOrder) {
  core.ram[0] = 0x3c;
  start();
  constexpr int kBurst = 1000;
  std::string burst;
  for (int i = 0; i < kBurst; ++i) burst += Client::framed("m20000000,1");
  gdb().raw(burst);
  for (int i = 0; i < kBurst; ++i) {
    EXPECT_EQ(gdb().byte(), '+') << "packet " << i;
    ASSERT_EQ(gdb().reply(), "3c") << "packet " << i;
  }
  EXPECT_EQ(gdb().byte(200), -1) << "more replies than packets";
}

TEST_F(SessionTest, ClientLeavingMidPacketLeavesTheCoreHaltedWithoutItsPoints) {
  start();
  EXPECT_EQ(gdb().ask("Z1,8000010,2"), "OK");
  EXPECT_EQ(gdb().ask("Z2,20000000,4"), "OK");
  gdb().raw("$m2000");
  EXPECT_EQ(hangUp(), End::Disconnected);
  EXPECT_TRUE(core.breakpoints.empty());
  EXPECT_TRUE(core.watchpoints.empty());
  EXPECT_EQ(core.time, 0u) << "virtual time moved while halted";
}

TEST_F(SessionTest, ContinueStopsAtBreakpointsWatchpointsAndCtrlC) {
  core.stores[0x08000020] = kRam + 8;
  start();
  gdb().ask("qSupported:multiprocess+");
  EXPECT_EQ(gdb().ask("Z1,8000010,2"), "OK");
  EXPECT_EQ(gdb().ask("vCont;c:p1.-1"), "T05hwbreak:;thread:p1.1;");
  EXPECT_EQ(core.regs[CoreRegister::PC], 0x08000010u);
  EXPECT_EQ(gdb().ask("z1,8000010,2"), "OK");
  EXPECT_EQ(gdb().ask("Z0,8000014,2"), "OK");
  EXPECT_EQ(gdb().ask("c"), "T05swbreak:;thread:p1.1;");
  EXPECT_EQ(gdb().ask("z0,8000014,2"), "OK");

  // `until` and `advance` out of a handler break at its EXC_RETURN value: GDB
  // inserts it with the Thumb bit and removes it without.
  EXPECT_EQ(gdb().ask("Z1,fffffff9,2"), "OK");
  EXPECT_EQ(core.breakpoints, (std::set<std::uint32_t>{0xFFFFFFF8}));
  EXPECT_EQ(gdb().ask("z1,fffffff8,2"), "OK");
  EXPECT_TRUE(core.breakpoints.empty());
  EXPECT_EQ(gdb().ask("Z1,fffffef9,2"), "E01") << "below the EXC_RETURN values, outside the map";

  // The watched word is reported before the store runs.
  EXPECT_EQ(gdb().ask("Z2,20000008,4"), "OK");
  EXPECT_EQ(gdb().ask("c"), "T05watch:20000008;thread:p1.1;");
  EXPECT_EQ(core.regs[CoreRegister::PC], 0x08000020u);
  EXPECT_EQ(core.ram[8], 0);
  EXPECT_EQ(gdb().ask("z2,20000008,4"), "OK");
  EXPECT_EQ(gdb().ask("s"), "T05thread:p1.1;");
  EXPECT_EQ(core.ram[8], 0x5A);

  // Range stepping: steps while PC stays in [start, end).
  EXPECT_EQ(gdb().ask("vCont;r8000022,8000030:p1.1;c:p1.-1"), "T05thread:p1.1;");
  EXPECT_EQ(core.regs[CoreRegister::PC], 0x08000030u);

  // Nothing stops it but the client. The time is read while the core is
  // halted: the session may see the Ctrl-C before its next slice runs.
  const Picoseconds before = core.time;
  gdb().packet("c");
  EXPECT_FALSE(gdb().reply(200)) << "stopped by itself";
  gdb().raw("\x03");
  EXPECT_EQ(gdb().reply(), "T02thread:p1.1;");
  EXPECT_GT(core.time, before);
  const Picoseconds halted = core.time;
  EXPECT_EQ(gdb().ask("m20000000,4"), "00000000");
  EXPECT_EQ(core.time, halted) << "virtual time moved while halted";
  EXPECT_EQ(hangUp(), End::Disconnected);
}

TEST_F(SessionTest, TheEndExitsTheProgramAndARunStartsItAgainWithTheSameLength) {
  auto options = sessionOptions();
  options.runLength = vboard::milliseconds(2);
  start(options);
  EXPECT_EQ(gdb().ask("c"), "W00");
  EXPECT_EQ(core.time, vboard::milliseconds(2)) << "ran past the end";
  EXPECT_EQ(gdb().ask("?"), "W00");
  EXPECT_EQ(gdb().ask("qfThreadInfo"), "l") << "or GDB adopts the thread again";
  EXPECT_EQ(gdb().ask("s"), "E01");
  // Without a program GDB has no thread: its `load` would end in an internal
  // error, and a reset would be one GDB does not know of.
  EXPECT_EQ(gdb().ask("vFlashErase:08000000,00000800"), "E01");
  EXPECT_EQ(core.flash[0], 0xFF);
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_NE(notices()[0].find("load refused: the program exited; 'run' boots"), std::string::npos)
      << notices()[0];
  auto [why, e01] = gdb().monitor("reset halt");
  EXPECT_EQ(e01, "E01");
  EXPECT_EQ(why, "no program: it exited; 'run' boots the image again\n");
  EXPECT_EQ(core.resets, 0);

  // A restart resets the MCU where virtual time stands and runs as long again.
  EXPECT_EQ(gdb().ask("vRun;"), "T05thread:1;");
  EXPECT_EQ(core.resets, 1);
  EXPECT_EQ(gdb().ask("qfThreadInfo"), "m1");
  EXPECT_EQ(notices().back(),
            "GDB started the program again: MCU reset at 0.002000000000 s of virtual time; this "
            "run ends at 0.004000000000 s");
  EXPECT_EQ(gdb().ask("vFlashErase:08000000,00000800"), "OK");
  EXPECT_EQ(gdb().ask("c"), "W00");
  EXPECT_EQ(core.time, vboard::milliseconds(4));
  EXPECT_EQ(hangUp(), End::Exited);
}

TEST_F(SessionTest, KillDetachAndRun) {
  start();
  EXPECT_EQ(gdb().ask("Z1,8000010,2"), "OK");
  EXPECT_EQ(gdb().ask("vKill;1"), "OK");
  EXPECT_TRUE(core.breakpoints.empty());
  EXPECT_EQ(gdb().ask("c"), "E01");
  EXPECT_EQ(gdb().ask("vRun;"), "T05thread:1;");
  EXPECT_EQ(core.resets, 1);
  gdb().packet("R00");  // the older restart, answered by nothing but its `+`
  EXPECT_EQ(gdb().byte(), '+');
  EXPECT_EQ(gdb().ask("?"), "T05thread:1;");
  EXPECT_EQ(core.resets, 2);
  EXPECT_EQ(gdb().ask("Z2,20000000,4"), "OK");
  EXPECT_EQ(gdb().ask("D;1"), "OK");
  EXPECT_EQ(finished(), End::Detached);
  EXPECT_TRUE(core.watchpoints.empty()) << "the board runs on without the debugger's points";
}

TEST_F(SessionTest, OldStyleKillGetsNoReply) {
  start();
  gdb().packet("k");
  EXPECT_EQ(gdb().byte(), '+');
  EXPECT_EQ(finished(), End::Killed);
}

TEST_F(SessionTest, MonitorCommands) {
  core.time = vboard::milliseconds(1500) + 7;
  start();
  auto [time, ok] = gdb().monitor("time");
  EXPECT_EQ(ok, "OK");
  EXPECT_EQ(time, "virtual time: 1.500000000007 s\n");
  auto [help, ok2] = gdb().monitor("help");
  EXPECT_EQ(ok2, "OK");
  for (const char* c : {"reset halt", "time", "help"}) EXPECT_NE(help.find(c), std::string::npos);
  core.regs[CoreRegister::PC] = 0x08000100;
  EXPECT_EQ(gdb().monitor("reset halt").second, "OK");
  EXPECT_EQ(core.resets, 1);
  EXPECT_EQ(core.regs[CoreRegister::PC], kFlash);
  auto [error, e01] = gdb().monitor("rest halt");
  EXPECT_EQ(e01, "E01");
  EXPECT_NE(error.find("rest halt"), std::string::npos);
}

}  // namespace
}  // namespace gdbtest
