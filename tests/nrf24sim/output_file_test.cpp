// Output files: a replaced file keeps its permissions and nothing but the
// named file is touched; a discarded run leaves the old file as it was.
#include "output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace nrf24sim {
namespace {

namespace fs = std::filesystem;

// Each Dir is a fresh directory that mkdtemp creates by filling in the XXXXXX of the writable name
// buffer in place; the destructor removes it with everything in it, so each test starts empty.
struct Dir {
  fs::path path;
  Dir() {
    std::string name = (fs::temp_directory_path() / "nrf24sim-output-XXXXXX").string();
    path = mkdtemp(name.data());
  }
  ~Dir() { fs::remove_all(path); }
  // The names are sorted, so they can be compared with a vector literal whatever order the
  // directory iterator returns.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(path)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path / name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST(OutputFile, CommitReplacesTheTargetKeepingItsModeDiscardLeavesItAlone) {
  // Both outcomes start from the same old file, so the checks after the branch show that commit
  // and discard differ only in the content left behind.
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "discard");
    Dir dir;
    const std::string target = (dir.path / "run.vcd").string();
    std::ofstream(target) << "old";
    // The mode is set explicitly so that the final check proves it was kept, not merely that a new
    // file happened to get the same mode from the umask.
    chmod(target.c_str(), 0640);
    std::string error;
    const auto resolved = resolveOutput("--vcd", target, error);
    ASSERT_TRUE(resolved) << error;
    auto file = OutputFile::open(*resolved, nullptr, error);
    ASSERT_TRUE(file) << error;
    file->stream() << "new";
    // Between open and commit the old file is still in place and the writes go to a second entry
    // in the same directory.
    EXPECT_EQ(dir.names().size(), 2u);  // the temporary file sits beside it
    if (commit) {
      ASSERT_TRUE(file->commit(error)) << error;
    } else {
      file->discard();
    }
    // After either branch only the target remains: the temporary entry has either taken its place
    // or been removed.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"run.vcd"});
    EXPECT_EQ(dir.read("run.vcd"), commit ? "new" : "old");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mode check runs in both branches: a committed file must carry the old 0640 over, and a
    // discarded run must leave it unchanged.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// The target does not exist yet (NewFile), so when the OutputFile is destroyed without commit or
// discard, nothing may remain: neither the target nor the temporary.
TEST(OutputFile, AnUncommittedFileGoesWithItsOwner) {
  Dir dir;
  std::string error;
  const auto resolved = resolveOutput("--events", (dir.path / "new.jsonl").string(), error);
  ASSERT_TRUE(resolved) << error;
  EXPECT_EQ(resolved->kind, OutputTarget::Kind::NewFile);
  {
    auto file = OutputFile::open(*resolved, nullptr, error);
    ASSERT_TRUE(file) << error;
    file->stream() << "partial";
  }
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
}  // namespace nrf24sim
