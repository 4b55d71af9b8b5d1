// Where nrf24sim writes its files, as a user names them: symbolic links,
// FIFOs, devices, standard output; what it refuses before the run starts;
// and how a failed write, a reader that leaves, or a signal ends a run
// without leaving a temporary file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "run_tool.h"

namespace {

using tooltest::bash;
using tooltest::Result;
using tooltest::slurp;
using tooltest::TempDir;

// This is the first console line of a run with the chip present, including the console's "\r\n".
// Comparing a prefix of standard output or standard error with it shows which stream the console
// went to.
const std::string kPresence = "The transceiver nRF24L01 is on-line.\r\n";

// lstat does not follow a symbolic link, so a link reports S_IFLNK rather than its target's type.
// A missing path gives 0, which matches no S_IF constant.
mode_t typeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// A logic trace with its header and the closing timestamp.
bool completeVcd(const std::string& text) {
  // The search starts before the final character, so the trailing '\n' is skipped and the newline
  // that ends the next-to-last line is found. For example, in "a\n#5\n" (size 5) the search from
  // index 3 finds the '\n' at 1, and text[2] is '#'.
  const auto last = text.rfind('\n', text.size() - 2);
  // rfind with position 0 matches only at the start, so it works as a starts-with test.
  return text.rfind("$timescale 10ns $end\n", 0) == 0 && last != std::string::npos &&
         text[last + 1] == '#';
}

bool completeEventLog(const std::string& text) {
  // This finds the start of the last line that begins with '{', skipping a trailing newline. The
  // following find then requires a radio event in that final record.
  const auto last = text.rfind("\n{", text.size() - 2);
  return text.rfind("{\"t\":", 0) == 0 && last != std::string::npos &&
         text.find("\"type\":\"radio\"", last) != std::string::npos;
}

// Each case runs a script in a fresh directory, checks where the data went and that the named path
// kept its type, and then compares the whole directory listing.
TEST(OutputTargets, EachKindOfNameGetsTheDataAndStaysWhatItWas) {
  struct Case {
    const char* what;
    std::string script;
    std::function<void(const TempDir&, const Result&)> check;
    std::vector<std::string> left;  // what the directory holds afterwards
  };
  const Case cases[] = {
      {"a symbolic link into another directory",
       "mkdir sub && echo stale > sub/real.vcd && ln -s sub/real.vcd link.vcd\n"
       "$NRF24SIM -q -t 600ms --vcd link.vcd",
       [](const TempDir& d, const Result&) {
         // The link must still be a link: the tool wrote through it instead of replacing it with a
         // regular file.
         EXPECT_EQ(typeOf(d / "link.vcd"), S_IFLNK);
         EXPECT_TRUE(completeVcd(slurp(d / "sub/real.vcd")));
         // The link's directory must hold only the real file, so no temporary file is left beside
         // the real file either.
         EXPECT_EQ(tooltest::bash(d / "sub", "ls -A").out, "real.vcd\n");
       },
       {"link.vcd", "sub"}},
      {"a symbolic link to a file not there yet",
       "ln -s new.jsonl link.jsonl\n$NRF24SIM -q -t 600ms --events link.jsonl",
       [](const TempDir& d, const Result&) {
         // A dangling link is also kept. The data is created under the name the link points to.
         EXPECT_EQ(typeOf(d / "link.jsonl"), S_IFLNK);
         EXPECT_TRUE(completeEventLog(slurp(d / "new.jsonl")));
       },
       {"link.jsonl", "new.jsonl"}},
      {"a FIFO",
       "mkfifo trace.fifo\ncat trace.fifo > got.vcd &\n"
       "$NRF24SIM -q -t 600ms --vcd trace.fifo; status=$?; wait; exit $status",
       [](const TempDir& d, const Result&) {
         // A cat in the background reads the FIFO. The script saves the tool's status before wait,
         // because wait would overwrite $?.
         EXPECT_EQ(typeOf(d / "trace.fifo"), S_IFIFO);
         EXPECT_TRUE(completeVcd(slurp(d / "got.vcd")));
       },
       {"got.vcd", "trace.fifo"}},
      {"a character device",
       "$NRF24SIM -q -t 600ms --events /dev/null",
       [](const TempDir&, const Result& r) {
         EXPECT_EQ(typeOf("/dev/null"), S_IFCHR);
         // The log goes to /dev/null, so the console stays on standard output and starts with the
         // presence line.
         EXPECT_EQ(r.out.substr(0, kPresence.size()), kPresence);
       },
       {}},
      {"'-': the log on standard output, the console on standard error",
       "$NRF24SIM -q -t 600ms --events -",
       [](const TempDir&, const Result& r) {
         // With '-' the log takes standard output, so the console must move to standard error.
         EXPECT_TRUE(completeEventLog(r.out)) << r.out.substr(0, 200);
         EXPECT_EQ(r.err.substr(0, kPresence.size()), kPresence) << r.err;
       },
       {}},
      {"/dev/stdout, like '-'",
       "$NRF24SIM -q -t 600ms --vcd /dev/stdout | cat",
       [](const TempDir&, const Result& r) {
         // Piping through cat makes standard output a pipe, and /dev/stdout must be handled like
         // '-'.
         EXPECT_TRUE(completeVcd(r.out));
         EXPECT_EQ(r.err.substr(0, kPresence.size()), kPresence) << r.err;
       },
       {}},
      {"the file standard output goes to, like '-'",
       "$NRF24SIM -q -t 600ms --vcd out.vcd > out.vcd",
       [](const TempDir& d, const Result& r) {
         // When --vcd names the file that standard output is already redirected to, the case is
         // treated like '-': the trace arrives whole and the console moves to standard error.
         EXPECT_TRUE(completeVcd(slurp(d / "out.vcd")));
         EXPECT_EQ(r.err.substr(0, kPresence.size()), kPresence) << r.err;
       },
       {"out.vcd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto r = bash(dir.path(), c.script);
    // ASSERT returns from the whole test, so a failing case also skips the cases after it.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    c.check(dir, r);
    // c.left is the complete expected listing, so any leftover temporary file or stray creation
    // fails here.
    EXPECT_EQ(dir.names(), c.left);  // nothing else created, no temporary file left
  }
}

// A refusal must happen before the simulation: exit status 2, no "on-line" line, exactly one line
// of error, and the directory listing unchanged.
TEST(OutputTargets, RefusedBeforeTheRunStartsWithNothingCreated) {
  struct Case {
    std::string setup;
    std::string args;
    std::string says;
  };
  // Sameness is tested through ./ paths, symbolic links, hard links and '-' against /dev/stdout.
  // In the merged-output case the script copies both.txt back to standard error and removes it, so
  // the message is checked and the listing still matches.
  const Case cases[] = {
      {"", "--vcd same.out --events same.out", "--vcd and --events name the same file"},
      {"", "--vcd same.out --events ./same.out", "name the same file"},
      {"touch a.vcd && ln -s a.vcd b.vcd", "--vcd a.vcd --events b.vcd", "name the same file"},
      {"touch a.vcd && ln a.vcd h.vcd", "--vcd a.vcd --events h.vcd", "name the same file"},
      {"", "--vcd - --events -", "name the same file"},
      {"", "--vcd - --events /dev/stdout", "name the same file"},
      {"", "--vcd .", ". is a directory"},
      {"mkdir sub", "--events sub/", "sub/ is a directory"},
      {"", "--vcd nodir/trace.vcd", "cannot write nodir/trace.vcd: No such file or directory"},
      {"", "--vcd ''", "--vcd needs a file name"},
      {"", "--events /dev/stderr", "/dev/stderr is standard error"},
      {"", "--vcd - > both.txt 2>&1; s=$?; cat both.txt >&2; rm both.txt; exit $s",
       "standard output and standard error are one file"},
      {"", "--firmware-lib nowhere.so",
       "cannot open the firmware library nowhere.so: No such file or directory"},
      {"", "--vcd x.vcd >&-", "standard output is closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    // The setup and the listing run in one shell call, so `before` includes what the setup
    // created.
    const auto before = bash(dir.path(), c.setup + "\nls -A").out;
    // Ten minutes of virtual time: a check left to the end would take seconds.
    const auto r = bash(dir.path(), "$NRF24SIM -t 10m " + c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out.find("on-line"), std::string::npos) << "the run started";
    // Exactly one newline means the refusal message is printed alone, with no summary.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(bash(dir.path(), "ls -A").out, before);
  }
}

// Each case first creates x.vcd holding "old". Afterwards x.vcd must be the only entry, so no
// temporary trace is left behind.
TEST(OutputTargets, AFailedWriteOrAGoneReaderEndsTheRunAndLeavesNoTemporaryFile) {
  struct Case {
    const char* what;
    std::string script;
    int exitCode;
    std::string says;
    const char* vcdAfter;  // "old": untouched, "complete": the run's trace
  };
  // In the first two cases a write fails (console, then trace): the exit status is 2 and x.vcd
  // stays "old". In the third case the trace is not the stream that failed. PIPESTATUS[0] is the
  // tool's status, and 141 is the shell's 128 plus SIGPIPE's signal number.
  const Case cases[] = {
      {"the console on a full device", "$NRF24SIM -t 10m --vcd x.vcd > /dev/full", 2,
       "nrf24sim: writing standard output failed: No space left on device", "old"},
      {"the trace on a full device, the console fine", "$NRF24SIM -q -t 10m --vcd /dev/full", 2,
       "nrf24sim: writing /dev/full failed: No space left on device", "old"},
      {"a reader that takes three lines",
       "$NRF24SIM -t 10m --vcd x.vcd | head -3 > /dev/null; exit ${PIPESTATUS[0]}", 141,
       "stopped: the reader of standard output went away", "complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::ofstream(dir / "x.vcd") << "old";
    const auto r = bash(dir.path(), c.script);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"x.vcd"});
    const std::string vcd = slurp(dir / "x.vcd");
    // "old" means the file was never replaced. Otherwise the run's trace must have been committed
    // in full.
    if (std::string(c.vcdAfter) == "old") {
      EXPECT_EQ(vcd, "old");
    } else {
      EXPECT_TRUE(completeVcd(vcd));
    }
  }
}

// With the console and standard error in one file, a message written while
// a console line is open (a frame waiting for its TIMEOUT) starts a line of
// its own; the console's text before it is whole.
TEST(OutputTargets, AMessageDuringAnOpenConsoleLineStartsAFreshLine) {
  TempDir dir;
  // --no-chip leaves a frame waiting for its TIMEOUT with its console line open. The event log
  // fails on /dev/full, and both streams land in one file. The failed write gives exit status 2.
  const auto r = bash(dir.path(), "$NRF24SIM --no-chip -t 2s --events /dev/full > both.txt 2>&1");
  EXPECT_EQ(r.exitCode, 2);
  const std::string both = slurp(dir / "both.txt");
  // The console line ends with ": " and no newline of its own. The "\n" before the error message
  // is the one the tool inserts.
  EXPECT_NE(both.find("The transceiver nRF24L01 is not responding.\r\n"
                      "Message a transmettre:>456D697373696F6E2070617175657420235F0000<: \n"
                      "nrf24sim: writing /dev/full failed: No space left on device\n"
                      "nrf24sim: 0."),
            std::string::npos)
      << both;
}

// -q keeps the summary back, not why the run stopped.
TEST(OutputTargets, SigintAndSigtermEndTheRunWithTheSummaryAndCompleteFiles) {
  // Each entry holds the signal, an extra flag, the expected exit status (the shell's 128 plus the
  // signal number) and the expected text on standard error. With -q, the reason is appended to the
  // virtual-time line.
  const std::tuple<const char*, const char*, int, const char*> cases[] = {
      {"INT", "", 130, "  stopped: interrupted (SIGINT)"},
      {"TERM", "", 143, "  stopped: terminated (SIGTERM)"},
      {"TERM", "-q", 143, " s of virtual time: terminated (SIGTERM)\n"},
  };
  for (const auto& [signal, quiet, exitCode, says] : cases) {
    SCOPED_TRACE(std::string(signal) + quiet);
    TempDir dir;
    // Paced to the wall clock, the run is still going when the signal comes.
    const auto r =
        bash(dir.path(), "$NRF24SIM " + std::string(quiet) +
                             " --realtime -t 1h --vcd x.vcd --events x.jsonl > console.txt &\n"
                             "for i in $(seq 200); do grep -q on-line console.txt && break; sleep "
                             "0.05; done\n"
                             "kill -" +
                             std::string(signal) + " $!\nwait $!");
    // The script polls console.txt up to 200 times, 0.05 s apart, so the signal comes only after
    // "on-line" appears. wait $! then returns the tool's status.
    EXPECT_EQ(r.exitCode, exitCode) << r.err;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    // "frames:" must be present exactly when not quiet: -q drops the summary's detail but keeps
    // the reason.
    EXPECT_EQ(r.err.find("frames:") == std::string::npos, *quiet != '\0') << r.err;
    // Both outputs are complete under their own names even though the run was interrupted, and no
    // temporary file remains.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"console.txt", "x.jsonl", "x.vcd"}));
    EXPECT_TRUE(completeVcd(slurp(dir / "x.vcd")));
    EXPECT_TRUE(completeEventLog(slurp(dir / "x.jsonl")));
  }
}

}  // namespace
