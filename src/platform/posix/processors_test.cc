#include "platform/posix/processors.h"

#include <map>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/test_area.h"

namespace dirhead::posix {
namespace {

// The processors a run may use, from what /proc/self/cgroup and the
// cgroup files say.
TEST(ProcessorsTest, AffinityCappedByTheCgroupQuota) {
  struct Case {
    const char* what;
    int affinity;
    std::string cgroups;
    std::map<std::string, std::string> files;
    int processors;
  };
  const std::string v2 = "/sys/fs/cgroup";
  const std::string v1 = "/sys/fs/cgroup/cpu,cpuacct";
  const Case cases[] = {
      {"no cgroup file of any use", 8, "", {}, 8},
      {"v2 without a limit",
       8,
       "0::/user.slice\n",
       {{v2 + "/user.slice/cpu.max", "max 100000\n"}},
       8},
      {"v2 quota rounded up",
       8,
       "0::/app\n",
       {{v2 + "/app/cpu.max", "150000 100000\n"}},
       2},
      {"v2 quota above the mask",
       4,
       "0::/app\n",
       {{v2 + "/app/cpu.max", "800000 100000\n"}},
       4},
      {"v2 limit further up",
       16,
       "0::/a/b/c\n",
       {{v2 + "/a/b/c/cpu.max", "max 100000\n"},
        {v2 + "/a/cpu.max", "300000 100000\n"},
        {v2 + "/cpu.max", "max 100000\n"}},
       3},
      {"v2 the tightest on the way",
       16,
       "0::/a/b\n",
       {{v2 + "/a/b/cpu.max", "500000 100000"},
        {v2 + "/a/cpu.max", "200000 100000"}},
       2},
      {"v2 at the root", 8, "0::/\n", {{v2 + "/cpu.max", "100000 100000"}}, 1},
      {"v2 a quota below one processor",
       8,
       "0::/x\n",
       {{v2 + "/x/cpu.max", "5000 100000"}},
       1},
      {"v2 nonsense", 8, "0::/x\n", {{v2 + "/x/cpu.max", "lots 100000"}}, 8},
      {"v2 a zero period", 8, "0::/x\n", {{v2 + "/x/cpu.max", "100000 0"}}, 8},
      {"v1 quota",
       8,
       "12:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n1:name=systemd:/\n",
       {{v1 + "/docker/abc/cpu.cfs_quota_us", "250000\n"},
        {v1 + "/docker/abc/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1 without a quota",
       8,
       "4:cpu,cpuacct:/docker/abc\n",
       {{v1 + "/docker/abc/cpu.cfs_quota_us", "-1\n"},
        {v1 + "/docker/abc/cpu.cfs_period_us", "100000\n"}},
       8},
      {"v1 controller of another name",
       8,
       "4:cpuacct:/x\n",
       {{"/sys/fs/cgroup/cpuacct/x/cpu.cfs_quota_us", "100000"},
        {"/sys/fs/cgroup/cpuacct/x/cpu.cfs_period_us", "100000"}},
       8},
      {"v1 and v2 side by side",
       8,
       "4:cpu:/a\n0::/b\n",
       {{"/sys/fs/cgroup/cpu/a/cpu.cfs_quota_us", "400000"},
        {"/sys/fs/cgroup/cpu/a/cpu.cfs_period_us", "100000"},
        {v2 + "/b/cpu.max", "200000 100000"}},
       2},
      {"an affinity of none", 0, "", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = [&](const std::string& path) {
      const auto found = c.files.find(path);
      return found == c.files.end() ? std::nullopt
                                    : std::optional<std::string>(found->second);
    };
    EXPECT_EQ(AllowedProcessors(c.affinity, c.cgroups, read), c.processors);
  }
}

}  // namespace
}  // namespace dirhead::posix
