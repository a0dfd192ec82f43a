// Whole files and path names: existence, the current-directory slot,
// moving and copying, absolute paths and extensions.
#include "system/File.h"
#include "system/FileStream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/child.h"
#include "support/run.h"
#include "system/System.h"

namespace {

// Runs the statement in a child that must end with exactly this report.
#define EXPECT_REPORT(statement, expectedLine) \
    EXPECT_FATAL_OUTPUT(statement, std::string(expectedLine) + "\nexitcode: 1\n")

// Gives getcwd's name, or "" when getcwd fails, for example when the current directory has been
// removed.
std::string currentDirectory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// Resolves symbolic links with realpath, so the name compares equal to what getcwd later reports;
// gives "" when the path cannot be resolved.
std::string physical(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

// Keeps the permission bits with setuid, setgid and sticky (07777) and drops the file type; a
// failed stat gives ~0u, which no expected mode equals, so a missing file fails the comparison
// instead of passing as 0.
unsigned modeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : ~0u;
}

// Copies a string that the caller must release with free, as the results of getCwd and getFullPath
// are treated here, and frees it, so each test owns a plain std::string.
std::string taken(char* text) {
    std::string copy = text;
    free(text);
    return copy;
}

// Works inside a fresh directory that is the current one during the test.
class FileTest : public testing::Test {
protected:
    // Records the directory to return to before changing away from it; home is the physical path,
    // so comparisons with getCwd and getFullPath hold even when the temporary directory is reached
    // through a link.
    void SetUp() override {
        before = currentDirectory();
        home = physical(dir.path);
        ASSERT_EQ(chdir(home.c_str()), 0);
    }
    // TearDown runs before the members are destroyed, so the test returns to the old directory
    // while dir still exists.
    void TearDown() override { EXPECT_EQ(chdir(before.c_str()), 0); }
    // Absolute names under home, so each case can be tried both relative to the current directory
    // and absolute.
    std::string path(const std::string& name) const { return home + "/" + name; }

    // Declared first, so it is built before home reads dir.path and is destroyed last.
    TempDir dir;
    std::string home;  // dir.path without symbolic links, as getcwd gives it
    std::string before;
};

// Only regular files count as existing, including one reached through a link; directories, links
// to directories, dangling links, a missing name and a path through a regular file all give 0, as
// do the empty string and null, without a report.
TEST_F(FileTest, FileExists) {
    writeFile(path("empty"), "");
    writeFile(path("full"), "x");
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink("full", path("link").c_str()), 0);
    ASSERT_EQ(symlink("sub", path("dirlink").c_str()), 0);
    ASSERT_EQ(symlink("gone", path("dangling").c_str()), 0);
    static const struct {
        const char* name;
        int exists;
    } cases[] = {
        {"empty", 1},   {"full", 1},     {"link", 1},     {"sub", 0},  {"sub/", 0},
        {"dirlink", 0}, {"dangling", 0}, {"missing", 0},  {".", 0},    {"full/x", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileExists(c.name), c.exists) << c.name;
        EXPECT_EQ(fileExists(path(c.name).c_str()), c.exists) << c.name;
    }
    EXPECT_EQ(fileExists(""), 0);
    EXPECT_EQ(fileExists(nullptr), 0);
}

TEST_F(FileTest, CurrentDirectory) {
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    EXPECT_EQ(taken(getCwd()), home);
    setCwd("sub");
    EXPECT_EQ(taken(getCwd()), path("sub"));
    // addCwd goes to the given directory and unaddCwd returns to the one that was current at
    // addCwd, here sub.
    addCwd(home.c_str());
    EXPECT_EQ(currentDirectory(), home);
    unaddCwd();
    EXPECT_EQ(currentDirectory(), path("sub"));
    // The slot is empty again: another pair works.
    addCwd("..");
    EXPECT_EQ(currentDirectory(), home);
    unaddCwd();
    EXPECT_EQ(currentDirectory(), path("sub"));
}

// EXPECT_REPORT runs each statement in a child process, so the reports and exits end only the
// child. Null or empty names give 14, missing or non-directory names give 15, a second addCwd
// before unaddCwd gives 35 (there is one slot), and an unaddCwd with nothing saved gives 41.
TEST_F(FileTest, CurrentDirectoryReports) {
    writeFile(path("file"), "x");
    EXPECT_REPORT(setCwd(nullptr), "ERROR File 14 setCwd");
    EXPECT_REPORT(setCwd(""), "ERROR File 14 setCwd");
    EXPECT_REPORT(setCwd("missing"), "ERROR File 15 setCwd");
    EXPECT_REPORT(setCwd("file"), "ERROR File 15 setCwd");
    EXPECT_REPORT(addCwd("missing"), "ERROR File 15 setCwd");
    EXPECT_REPORT(
        {
            addCwd(".");
            addCwd(".");
        },
        "ERROR File 35 addCwd");
    EXPECT_REPORT(unaddCwd(), "ERROR File 41 unaddCwd");
    EXPECT_REPORT(
        {
            addCwd(".");
            unaddCwd();
            unaddCwd();
        },
        "ERROR File 41 unaddCwd");
    // A current directory that has been removed has no name any more.
    EXPECT_REPORT(
        {
            if (mkdir("doomed", 0700) != 0 || chdir("doomed") != 0 || rmdir(path("doomed").c_str()) != 0) {
                // If the removed directory cannot be set up, the child exits with 99 and no
                // report, so the expected output cannot match and the case fails.
                _exit(99);
            }
            getCwd();
        },
        "ERROR File 25 getCwd");
}

// Paths are resolved by their text: "sub/../a.txt" gives home/a.txt though sub does not exist, and
// ".." at the root stays there, so "/a/../../.." gives "/".
TEST_F(FileTest, GetFullPath) {
    // The text of home up to its last slash; for example "/tmp/x" gives "/tmp".
    const std::string parent = home.substr(0, home.rfind('/'));
    const struct {
        const char* path;
        std::string full;
    } cases[] = {
        {"a.txt", home + "/a.txt"},
        {"./a.txt", home + "/a.txt"},
        {"sub/../a.txt", home + "/a.txt"},
        {"sub//./b", home + "/sub/b"},
        {".", home},
        {"..", parent},
        {"../x", parent + "/x"},
        {"/w.d/./a", "/w.d/a"},
        {"/a//b///c", "/a/b/c"},
        {"//a", "/a"},
        {"/a/b/..", "/a"},
        {"/a/../../..", "/"},
        {"/../../a", "/a"},
        {"/", "/"},
        {"/E", "/E"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(taken(getFullPath(c.path, ".")), c.full) << c.path;
        // getFullPath must leave the current directory as it found it, even though a missing base
        // is reported through setCwd.
        EXPECT_EQ(currentDirectory(), home) << c.path;
    }
    ASSERT_EQ(mkdir(path("base").c_str(), 0700), 0);
    // A relative base is taken from the current directory; an absolute path ignores the base.
    EXPECT_EQ(taken(getFullPath("x", "base")), path("base/x"));
    EXPECT_EQ(taken(getFullPath("../y", home.c_str())), parent + "/y");
    EXPECT_EQ(taken(getFullPath("/abs", "base")), "/abs");
    EXPECT_EQ(currentDirectory(), home);
}

// An empty or null path gives 79, an empty or null base gives 80, and a missing base fails inside
// setCwd with 15.
TEST_F(FileTest, GetFullPathReports) {
    EXPECT_REPORT(getFullPath("", "."), "ERROR File 79 getFullPath");
    EXPECT_REPORT(getFullPath(nullptr, "."), "ERROR File 79 getFullPath");
    EXPECT_REPORT(getFullPath("a", ""), "ERROR File 80 getFullPath");
    EXPECT_REPORT(getFullPath("a", nullptr), "ERROR File 80 getFullPath");
    EXPECT_REPORT(getFullPath("a", "missing"), "ERROR File 15 setCwd");
}

// Relative names are resolved from home; after the second move only sub remains.
TEST_F(FileTest, MoveRenames) {
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    writeFile(path("a"), "alpha");
    fileMove(path("a").c_str(), path("b").c_str());
    EXPECT_FALSE(pathExists(path("a")));
    EXPECT_EQ(readFile(path("b")), "alpha");
    fileMove("b", "sub/c");
    EXPECT_EQ(listDir(home), std::vector<std::string>{"sub"});
    EXPECT_EQ(readFile(path("sub/c")), "alpha");
}

// An existing destination is refused with 48 and both files keep their content; a missing source
// also gives 48 and creates no destination.
TEST_F(FileTest, MoveNeverReplaces) {
    writeFile(path("a"), "alpha");
    writeFile(path("b"), "beta");
    EXPECT_REPORT(fileMove(path("a").c_str(), path("b").c_str()), "ERROR File 48 fileMove");
    EXPECT_EQ(readFile(path("a")), "alpha");
    EXPECT_EQ(readFile(path("b")), "beta");
    EXPECT_REPORT(fileMove(path("missing").c_str(), path("c").c_str()), "ERROR File 48 fileMove");
    EXPECT_FALSE(pathExists(path("c")));
}

// A file system of the test's own: a tmpfs mounted on a new directory
// (root only), unmounted when it goes.
struct TempMount {
    TempDir dir;
    bool mounted = false;
    TempMount() { mounted = mount("none", dir.path.c_str(), "tmpfs", 0, "size=64m") == 0; }
    ~TempMount() {
        if (mounted) umount2(dir.path.c_str(), MNT_DETACH);
    }
};

// The tmpfs puts the destination on another file system. The move must deliver the content, remove
// the source and keep mode 0666 although the umask is 022.
TEST_F(FileTest, MoveAcrossFileSystems) {
    TempMount elsewhere;
    if (!elsewhere.mounted) GTEST_SKIP() << "cannot mount a file system of our own here (needs root)";
    const std::string other = elsewhere.dir.path;
    const std::string content = patternBytes(2500000, 3);
    writeFile(path("a"), content);
    ASSERT_EQ(chmod(path("a").c_str(), 0666), 0);
    // With umask 022, a mode taken from a new file would show as 0644, so a result of 0666 proves
    // the mode was kept; the mask is restored at 625.
    mode_t savedMask = umask(022);
    fileMove(path("a").c_str(), (other + "/a").c_str());
    writeFile(other + "/taken", "t");
    fileMove((other + "/taken").c_str(), path("taken").c_str());
    umask(savedMask);
    EXPECT_FALSE(pathExists(path("a")));
    EXPECT_TRUE(readFile(other + "/a") == content);
    EXPECT_EQ(modeOf(other + "/a"), 0666u);  // a move keeps the mode, whatever the umask
    EXPECT_EQ(readFile(path("taken")), "t");
    EXPECT_FALSE(pathExists(other + "/taken"));

    // Still no replacing across file systems.
    writeFile(other + "/b", "beta");
    writeFile(path("b"), "home");
    EXPECT_REPORT(fileMove((other + "/b").c_str(), path("b").c_str()), "ERROR File 48 fileMove");
    EXPECT_EQ(readFile(other + "/b"), "beta");
    EXPECT_EQ(readFile(path("b")), "home");

    // The copy belongs to whoever moves it: no setuid, setgid or sticky bit.
    writeFile(other + "/s", "s");
    // 06755 must arrive as 0755: the setuid and setgid bits are dropped.
    ASSERT_EQ(chmod((other + "/s").c_str(), 06755), 0);
    fileMove((other + "/s").c_str(), path("s").c_str());
    EXPECT_EQ(modeOf(path("s")), 0755u);

    // A source that cannot be deleted (a read-only mount) would be left
    // twice: the copy goes again and the move fails.
    writeFile(other + "/c", "gamma");
    // Remounting read-only after c is written makes deleting the source fail; the move reports 48
    // and leaves no copy at the destination.
    ASSERT_EQ(mount(nullptr, other.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_REPORT(fileMove((other + "/c").c_str(), path("c").c_str()), "ERROR File 48 fileMove");
    EXPECT_EQ(readFile(other + "/c"), "gamma");
    EXPECT_FALSE(pathExists(path("c")));
}

TEST_F(FileTest, CopySizes) {
    // Covers empty, one byte, both sides of 1000000 and just past 2000000; each size seeds its own
    // pattern, so a stale dst from the round before cannot match.
    for (size_t size : {size_t{0}, size_t{1}, size_t{999999}, size_t{1000000}, size_t{1000001},
                        size_t{2000001}}) {
        SCOPED_TRACE(size);
        const std::string content = patternBytes(size, static_cast<uint32_t>(size));
        writeFile(path("src"), content);
        fileCopy(path("src").c_str(), path("dst").c_str());
        EXPECT_TRUE(readFile(path("dst")) == content);
        EXPECT_TRUE(readFile(path("src")) == content);
    }
}

TEST_F(FileTest, CopyReplacesAnExistingDestination) {
    writeFile(path("src"), "short");
    writeFile(path("dst"), std::string(5000, 'o'));
    // A longer destination that is read-only is still replaced, and nothing remains of its 5000
    // bytes.
    ASSERT_EQ(chmod(path("dst").c_str(), 0400), 0);
    fileCopy("src", "dst");
    EXPECT_EQ(readFile(path("dst")), "short");
}

// The copy is never more open than its source nor than a new file: the
// source's read and write bits, narrowed by the umask.
TEST_F(FileTest, CopyNarrowsThePermissionBits) {
    mode_t savedMask = umask(022);
    for (unsigned mode : {0600u, 0640u, 0666u, 0751u, 0400u, 04755u}) {
        SCOPED_TRACE(mode);
        writeFile(path("src"), "data");
        ASSERT_EQ(chmod(path("src").c_str(), mode), 0);
        fileCopy("src", "dst");
        // The owner may work on the copy until it is finished.
        EXPECT_EQ(modeOf(path("dst")), (mode & 0644u) | 0600u);
        fileFinish("dst", "src");
        EXPECT_EQ(modeOf(path("dst")), mode & 0644u);
        EXPECT_EQ(readFile(path("dst")), "data");
        // Removes the source so that each round starts from a new file.
        unlink(path("src").c_str());
    }
    umask(savedMask);
}

// The extension is the text after the last dot of the last name: "abc." has none, and so do
// "/w.d/a" and "d.x/", whose dot lies in a directory name.
TEST(GetExtension, TextAfterTheLastDot) {
    static const struct {
        const char* path;
        const char* extension;
    } cases[] = {
        {"a.cphr", "cphr"},       {"a.CPHR", "CPHR"},     {"/w/a.txt.cphr", "cphr"},
        {"a.b.c", "c"},           {"abc", ""},            {"/w.d/a", ""},
        {"abc.", ""},             {".hidden", "hidden"},  {"", ""},
        {"/w/a.tar.gz", "gz"},    {"d.x/", ""},
    };
    for (const auto& c : cases) {
        const char* extension = getExtension(c.path);
        EXPECT_STREQ(extension, c.extension) << c.path;
        // A position inside the path, not a copy.
        EXPECT_EQ(extension, c.path + strlen(c.path) - strlen(c.extension)) << c.path;
    }
}

}  // namespace
