// SPDX-License-Identifier: LicenseRef-zelkora
// stat of a node and of its open file: a character device, video4linux's major 81, the
// node's number as minor.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>

#include "Vcam_Fixture.h"

namespace {

using zelkora_test::Vcam_Test;

struct Stat_Result {
    int result;
    mode_t mode;
    unsigned major, minor;
};

struct Stat_Case {
    const char* name;
    // Takes both a path and an open descriptor so that all calls share one signature; each entry
    // ignores the one it does not need.
    std::function<Stat_Result(const char* path, int fd)> call;
};

void PrintTo(const Stat_Case& c, std::ostream* os) { *os << c.name; }

// Splits st_rdev, the device the node stands for, and not st_dev, the filesystem it lies on. The
// result is carried along so that the test can check it with the rest.
Stat_Result of(int result, const struct stat& st) {
    return {result, st.st_mode, major(st.st_rdev), minor(st.st_rdev)};
}

const Stat_Case kStatCases[] = {
    {"stat",
     [](const char* p, int) {
         struct stat st {};
         return of(stat(p, &st), st);
     }},
    {"lstat",
     [](const char* p, int) {
         struct stat st {};
         return of(lstat(p, &st), st);
     }},
    {"fstat",
     [](const char*, int fd) {
         struct stat st {};
         return of(fstat(fd, &st), st);
     }},
    {"fstatat_path",
     [](const char* p, int) {
         struct stat st {};
         return of(fstatat(AT_FDCWD, p, &st, 0), st);
     }},
    {"fstatat_empty_path",
     [](const char*, int fd) {
         struct stat st {};
         // With AT_EMPTY_PATH the empty path means the descriptor itself, so this asks about the
         // open file.
         return of(fstatat(fd, "", &st, AT_EMPTY_PATH), st);
     }},
    {"statx_path",
     [](const char* p, int) {
         struct statx st {};
         int r = statx(AT_FDCWD, p, 0, STATX_BASIC_STATS, &st);
         // statx reports major and minor already split, so of() is not used here.
         return Stat_Result{r, st.stx_mode, st.stx_rdev_major, st.stx_rdev_minor};
     }},
    {"statx_fd",
     [](const char*, int fd) {
         struct statx st {};
         int r = statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &st);
         return Stat_Result{r, st.stx_mode, st.stx_rdev_major, st.stx_rdev_minor};
     }},
};

class Stat_Test : public Vcam_Test, public testing::WithParamInterface<Stat_Case> {};

TEST_P(Stat_Test, ANodeIsAVideo4LinuxCharacterDevice) {
    add_camera({{"node", "/dev/video0"}});
    add_camera({{"node", "/dev/video3"}});
    // Two nodes, so that a minor fixed at 0 would be noticed on /dev/video3.
    for (auto [path, minor] : {std::pair<const char*, unsigned>{"/dev/video0", 0}, {"/dev/video3", 3}}) {
        int fd = ::open(path, O_RDWR);
        ASSERT_GE(fd, 0) << path;
        // The descriptor must still be open here for the entries that use it; it is closed before
        // the checks, which do not stop the loop when they fail.
        Stat_Result r = GetParam().call(path, fd);
        close(fd);
        EXPECT_EQ(r.result, 0) << path;
        EXPECT_TRUE(S_ISCHR(r.mode)) << path << " mode " << std::oct << r.mode;
        EXPECT_EQ(r.major, 81u) << path;
        EXPECT_EQ(r.minor, minor) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, Stat_Test, testing::ValuesIn(kStatCases),
                         [](const testing::TestParamInfo<Stat_Case>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Vcam_Test, ANodeOffTheBusIsNotThere) {
    add_camera({{"node", "/dev/video0"}});
    // Unplugged after it was added, so the path had a node before: the test covers removal, not a
    // name never used.
    world().unplug(0);
    struct stat st {};
    // Cleared so that the ENOENT below can only come from this stat.
    errno = 0;
    EXPECT_EQ(stat("/dev/video0", &st), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
