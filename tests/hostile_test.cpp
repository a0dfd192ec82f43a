// The program against a hostile or careless file system, through the real
// binary: links planted at the output name, odd entries under it, another
// user watching, two runs on one file, limits on size and threads. Nothing
// may be written, widened or deleted that the user did not name, and a run
// that fails leaves what was there before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/run.h"

namespace {

typedef std::vector<std::string> Names;

const char* const PASSPHRASE = "hostile passphrase";
const std::string TEXT = "the only copy of something that matters\n";

std::string reportOf(const std::string& trace) {
    for (const std::string& line : splitLines(trace)) {
        if (line.compare(0, 6, "ERROR ") == 0) return line;
    }
    return "";
}

bool isRoot() { return geteuid() == 0; }

// Every entry of a directory with its kind, permission bits and bytes (plain
// files) or target (links), to prove that a run changed nothing.
std::map<std::string, std::string> snapshot(const std::string& directory) {
    std::map<std::string, std::string> entries;
    for (const std::string& name : listDir(directory)) {
        const std::string path = directory + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) continue;
        std::string state = std::to_string(info.st_mode) + ":";
        if (S_ISREG(info.st_mode)) {
            state += readFile(path);
        } else if (S_ISLNK(info.st_mode)) {
            char target[4096];
            ssize_t length = readlink(path.c_str(), target, sizeof target);
            state += std::string(target, length > 0 ? static_cast<size_t>(length) : 0);
        }
        entries[name] = state;
    }
    return entries;
}

// Runs the binary as the unprivileged user nobody (root only).
RunResult runAsNobody(const Names& args) {
    Names all = {"--reuid=65534", "--regid=65534", "--clear-groups", CIPHER_BIN};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram("/usr/bin/setpriv", all);
}

// A read-only bind mount of a directory onto itself, undone when it goes.
struct ReadOnlyMount {
    std::string path;
    bool mounted = false;
    explicit ReadOnlyMount(const std::string& directory) : path(directory) {
        if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
        mounted = true;
        if (mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            umount2(path.c_str(), MNT_DETACH);
            mounted = false;
        }
    }
    ~ReadOnlyMount() {
        if (mounted) umount2(path.c_str(), MNT_DETACH);
    }
};

// A tmpfs of the test's own on an empty directory, unmounted when it goes:
// another file system for a move to cross.
struct TmpfsMount {
    std::string path;
    bool mounted = false;
    explicit TmpfsMount(const std::string& directory) : path(directory) {
        mounted = mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0700") == 0;
    }
    ~TmpfsMount() {
        if (mounted) umount2(path.c_str(), MNT_DETACH);
    }
};

struct Refusal {
    const char* name;
    bool needsRoot;  // runs as nobody, or mounts
    // Makes the files; gives the arguments after the key, and may hold
    // something (a lock, a mount) until the run is over.
    std::function<Names(const TempDir&, std::shared_ptr<void>& held)> setup;
    const char* report;
    // Its plain-English line on standard error, with <dir> for the folder.
    const char* reason;
};

std::vector<Refusal> refusals() {
    return {
        {"a FIFO under the output name", false,
         [](const TempDir& d, std::shared_ptr<void>&) {
             writeFile(d.file("a.txt"), TEXT);
             mkfifo(d.file("a.txt.cphr").c_str(), 0600);
             return Names{d.file("a.txt")};
         },
         "ERROR _Main 117 main", "cannot write '<dir>/a.txt.cphr': it is a pipe, not a file"},
        {"a FIFO under the output name, /R", false,
         [](const TempDir& d, std::shared_ptr<void>&) {
             writeFile(d.file("a.txt"), TEXT);
             mkfifo(d.file("a.txt.cphr").c_str(), 0600);
             return Names{"/R", d.file("a.txt")};
         },
         "ERROR _Main 117 main", "cannot write '<dir>/a.txt.cphr': it is a pipe, not a file"},
        {"a FIFO at the hidden work name", false,
         [](const TempDir& d, std::shared_ptr<void>&) {
             writeFile(d.file("a.txt"), TEXT);
             mkfifo(d.file(".cipher-part.a.txt.cphr").c_str(), 0600);
             return Names{d.file("a.txt")};
         },
         "ERROR FileStream 32 fileCreate",
         "cannot create '<dir>/.cipher-part.a.txt.cphr', the hidden file in which '<dir>/a.txt.cphr' is made: "
         "something that is no plain file (a folder or a pipe, say) is in its way: File exists"},
        {"a folder at the hidden work name", false,
         [](const TempDir& d, std::shared_ptr<void>&) {
             writeFile(d.file("a.txt.cphr"), TEXT);
             mkdir(d.file(".cipher-part.a.txt").c_str(), 0700);
             return Names{d.file("a.txt.cphr")};
         },
         "ERROR FileStream 32 fileCreate",
         "cannot create '<dir>/.cipher-part.a.txt', the hidden file in which '<dir>/a.txt' is made: something "
         "that is no plain file (a folder or a pipe, say) is in its way: File exists"},
        {"/R on a symbolic link", false,
         [](const TempDir& d, std::shared_ptr<void>&) {
             writeFile(d.file("a.txt"), TEXT);
             EXPECT_EQ(symlink("a.txt", d.file("link").c_str()), 0);
             return Names{"/R", d.file("link")};
         },
         "ERROR _Main 86 main", "/R: '<dir>/link' is a symbolic link; name the file it leads to"},
        {"/R on a file another run holds", false,
         [](const TempDir& d, std::shared_ptr<void>& held) {
             writeFile(d.file("a.txt"), TEXT);
             int fd = open(d.file("a.txt").c_str(), O_RDONLY);
             EXPECT_EQ(flock(fd, LOCK_EX), 0);
             held = std::shared_ptr<void>(nullptr, [fd](void*) { close(fd); });
             return Names{"/R", d.file("a.txt")};
         },
         "ERROR _Main 88 main", "/R: '<dir>/a.txt' is in use by another run of cipher"},
        {"/R on a read-only file", true,
         [](const TempDir& d, std::shared_ptr<void>&) {
             chmod(d.path.c_str(), 0777);
             writeFile(d.file("a.txt"), TEXT);
             EXPECT_EQ(chown(d.file("a.txt").c_str(), 65534, 65534), 0);
             chmod(d.file("a.txt").c_str(), 0444);
             return Names{"/R", d.file("a.txt")};
         },
         "ERROR _Main 87 main",
         "/R: '<dir>/a.txt' or its folder, or the output's folder, cannot be written: the file could not be put back "
         "after a failure"},
        {"/R on a container in a read-only folder", true,
         [](const TempDir& d, std::shared_ptr<void>&) {
             writeFile(d.file("a.txt.cphr"), TEXT);
             EXPECT_EQ(chown(d.file("a.txt.cphr").c_str(), 65534, 65534), 0);
             chmod(d.path.c_str(), 0755);
             return Names{"/R", d.file("a.txt.cphr")};
         },
         "ERROR _Main 87 main",
         "/R: '<dir>/a.txt.cphr' or its folder, or the output's folder, cannot be written: the file could not be "
         "put back after a failure"},
        {"/R from a read-only mount", true,
         [](const TempDir& d, std::shared_ptr<void>& held) {
             mkdir(d.file("ro").c_str(), 0755);
             writeFile(d.file("ro/a.txt"), TEXT);
             auto mounted = std::make_shared<ReadOnlyMount>(d.file("ro"));
             EXPECT_TRUE(mounted->mounted);
             held = mounted;
             return Names{"/R", d.file("ro/a.txt"), d.file("a.txt.cphr")};
         },
         "ERROR _Main 87 main",
         "/R: '<dir>/ro/a.txt' or its folder, or the output's folder, cannot be written: the file could not be put "
         "back after a failure"},
    };
}

// Each refusal comes before anything is touched: its report, exit code 1,
// and every entry as it was, byte for byte and bit for bit.
TEST(HostileTest, UpFrontRefusalsTouchNothing) {
    for (const Refusal& c : refusals()) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !isRoot()) {
            printf("skipped (needs root): %s\n", c.name);
            continue;
        }
        TempDir dir;
        std::shared_ptr<void> held;
        Names args = {"/B", "/P", PASSPHRASE};
        Names rest = c.setup(dir, held);
        args.insert(args.end(), rest.begin(), rest.end());
        const auto before = snapshot(dir.path);
        const bool asNobody = c.needsRoot && std::string(c.name).find("mount") == std::string::npos;
        RunResult run = asNobody ? runAsNobody(args) : runCipher(args);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_EQ(reportOf(run.out), c.report) << run.out;
        std::string reason = c.reason;
        for (size_t at = reason.find("<dir>"); at != std::string::npos; at = reason.find("<dir>")) {
            reason.replace(at, 5, dir.path);
        }
        EXPECT_EQ(run.err, "cipher: " + reason + "\n");
        EXPECT_EQ(snapshot(dir.path), before);
        if (std::string(c.name).find("mount") != std::string::npos) {
            EXPECT_EQ(readFile(dir.file("ro/a.txt")), TEXT);
        }
    }
}

// Under /R the file itself is transformed: its other hard links end up
// holding the container too, and the user is told so on standard error.
TEST(HostileTest, MovedFileWithOtherLinksIsWarnedAbout) {
    TempDir dir;
    writeFile(dir.file("a.txt"), TEXT);
    ASSERT_EQ(link(dir.file("a.txt").c_str(), dir.file("other").c_str()), 0);
    RunResult run = runCipher({"/B", "/R", "/P", PASSPHRASE, dir.file("a.txt")});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.err, "cipher: warning: '" + dir.file("a.txt") +
                           "' has 1 other hard link(s); they will lead to the container too\n");
    EXPECT_EQ(readFile(dir.file("other")), readFile(dir.file("a.txt.cphr")));
    // Silent means silent.
    RunResult silent = runCipher({"/B", "/S", "/R", "/P", PASSPHRASE, dir.file("a.txt.cphr")});
    EXPECT_EQ(silent.exitCode, 0);
    EXPECT_EQ(silent.err, "");
    EXPECT_EQ(readFile(dir.file("other")), TEXT);
}

// A refused or failed run onto an existing output leaves that output as it
// was: the new file is made under a hidden name and replaces it only when
// finished and verified.
TEST(HostileTest, ExistingOutputSurvivesARefusalOrAFailure) {
    TempDir dir;
    writeFile(dir.file("a.txt"), TEXT);
    ASSERT_EQ(runCipher({"/B", "/S", "/P", PASSPHRASE, dir.file("a.txt")}).exitCode, 0);
    const std::string newest = "the newest version, made after the container\n";
    writeFile(dir.file("a.txt"), newest);
    const auto before = snapshot(dir.path);

    // An unset variable in a script: the wrong passphrase, under /B.
    RunResult wrong = runCipher({"/B", "/P", "", dir.file("a.txt.cphr")});
    EXPECT_EQ(wrong.exitCode, 3) << wrong.out;
    EXPECT_EQ(snapshot(dir.path), before);

#ifndef CIPHER_SANITIZED
    // A failure in the middle of the pass, encrypting and decrypting.
    for (const Names& args : {Names{"/B", "/P", PASSPHRASE, dir.file("a.txt.cphr")},
                              Names{"/B", "/P", PASSPHRASE, dir.file("a.txt"), dir.file("a.txt.cphr")}}) {
        RunOptions options;
        options.env = {std::string("LD_PRELOAD=") + FAULTINJECT_LIB, "FAULT_OP=write", "FAULT_MODE=r+b",
                       "FAULT_NTH=1"};
        RunResult failed = runCipher(args, options);
        EXPECT_EQ(failed.exitCode, 1) << failed.out;
        EXPECT_EQ(reportOf(failed.out), "ERROR FileStream 92 fileWrite");
        EXPECT_EQ(snapshot(dir.path), before);
    }
#endif

    // The right passphrase replaces it.
    RunResult right = runCipher({"/B", "/S", "/P", PASSPHRASE, dir.file("a.txt.cphr")});
    EXPECT_EQ(right.exitCode, 0);
    EXPECT_EQ(readFile(dir.file("a.txt")), TEXT);
    EXPECT_EQ(listDir(dir.path), (Names{"a.txt", "a.txt.cphr"}));
}

// The output's permission bits: the input's read and write bits, narrowed by
// the umask; never execute, setuid, setgid or sticky.
TEST(HostileTest, OutputBitsAreNeverWiderThanTheInputsOrANewFiles) {
    const struct {
        mode_t input, expected;
    } table[] = {{0600, 0600}, {0640, 0640}, {0666, 0644}, {0755, 0644}, {04755, 0644}, {06777, 0644}};
    mode_t saved = umask(022);
    for (const auto& c : table) {
        SCOPED_TRACE(c.input);
        TempDir dir;
        writeFile(dir.file("a.txt"), TEXT);
        ASSERT_EQ(chmod(dir.file("a.txt").c_str(), c.input), 0);
        ASSERT_EQ(runCipher({"/B", "/S", "/P", PASSPHRASE, dir.file("a.txt")}).exitCode, 0);
        struct stat info;
        ASSERT_EQ(stat(dir.file("a.txt.cphr").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.expected);
        // The container's bits, set by its owner, pass to the plain file.
        ASSERT_EQ(chmod(dir.file("a.txt.cphr").c_str(), c.input), 0);
        ASSERT_EQ(runCipher({"/B", "/S", "/P", PASSPHRASE, dir.file("a.txt.cphr"), dir.file("b")}).exitCode, 0);
        ASSERT_EQ(stat(dir.file("b").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.expected);
        EXPECT_EQ(readFile(dir.file("b")), TEXT);
    }
    umask(saved);
}

// A POSIX access ACL as the kernel keeps it in its extended attribute:
// version 2, then (tag, permissions, id) entries in the order of their tags.
std::string aclBytes(const std::vector<std::array<uint32_t, 3>>& entries) {
    std::string bytes;
    auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    put(2, 4);
    for (const auto& entry : entries) {
        put(entry[0], 2);
        put(entry[1], 2);
        put(entry[2], 4);
    }
    return bytes;
}
const uint32_t NO_ID = 0xFFFFFFFF;
enum { USER_OBJ = 0x01, USER = 0x02, GROUP_OBJ = 0x04, MASK = 0x10, OTHER = 0x20 };
const char* const ACCESS_ACL = "system.posix_acl_access";
const char* const DEFAULT_ACL = "system.posix_acl_default";

// The access ACL of the file, or "" when it has none.
std::string aclOf(const std::string& path) {
    char buffer[1024];
    ssize_t size = getxattr(path.c_str(), ACCESS_ACL, buffer, sizeof buffer);
    return size > 0 ? std::string(buffer, static_cast<size_t>(size)) : std::string();
}

// Whether the user nobody can read the file (root only).
bool nobodyReads(const std::string& path) {
    return runProgram("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/cat", path})
               .exitCode == 0;
}

// Copy mode never gives wider access than the input had: the input's ACL
// goes with it (an entry that shuts nobody out of a 0644 file), and a folder's
// default ACL does not open a copy of a file that has none; the same when
// decrypting. /R keeps the file, and so both.
TEST(HostileTest, CopiesCarryTheInputsAcl) {
    mode_t saved = umask(022);
    TempDir dir;
    writeFile(dir.file("a.txt"), TEXT);
    ASSERT_EQ(chmod(dir.file("a.txt").c_str(), 0644), 0);
    const std::string denied = aclBytes({{USER_OBJ, 6, NO_ID}, {USER, 0, 65534}, {GROUP_OBJ, 4, NO_ID},
                                         {MASK, 4, NO_ID}, {OTHER, 4, NO_ID}});
    if (setxattr(dir.file("a.txt").c_str(), ACCESS_ACL, denied.data(), denied.size(), 0) != 0) {
        umask(saved);
        GTEST_SKIP() << "this file system keeps no ACLs";
    }
    ASSERT_EQ(runCipher({"/B", "/S", "/P", PASSPHRASE, dir.file("a.txt")}).exitCode, 0);
    ASSERT_EQ(runCipher({"/B", "/S", "/P", PASSPHRASE, dir.file("a.txt.cphr"), dir.file("b.txt")}).exitCode, 0);
    EXPECT_EQ(readFile(dir.file("b.txt")), TEXT);
    for (const char* name : {"a.txt", "a.txt.cphr", "b.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(aclOf(dir.file(name)) == denied);
        struct stat info;
        ASSERT_EQ(stat(dir.file(name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u);
        if (isRoot()) {
            EXPECT_FALSE(nobodyReads(dir.file(name)));
        }
    }

    // A folder whose default ACL lets nobody read and write: a copy of a
    // 0600 file without an ACL gets none.
    TempDir open;
    const std::string inherited = aclBytes({{USER_OBJ, 6, NO_ID}, {USER, 6, 65534}, {GROUP_OBJ, 4, NO_ID},
                                            {MASK, 6, NO_ID}, {OTHER, 0, NO_ID}});
    ASSERT_EQ(setxattr(open.path.c_str(), DEFAULT_ACL, inherited.data(), inherited.size(), 0), 0);
    ASSERT_EQ(chmod(open.path.c_str(), 0711), 0);
    writeFile(dir.file("c.txt"), TEXT);
    ASSERT_EQ(chmod(dir.file("c.txt").c_str(), 0600), 0);
    ASSERT_EQ(runCipher({"/B", "/S", "/P", PASSPHRASE, dir.file("c.txt"), open.file("c.cphr")}).exitCode, 0);
    ASSERT_EQ(runCipher({"/B", "/S", "/P", PASSPHRASE, open.file("c.cphr"), open.file("c.txt")}).exitCode, 0);
    EXPECT_EQ(readFile(open.file("c.txt")), TEXT);
    for (const char* name : {"c.cphr", "c.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(aclOf(open.file(name)), "");
        struct stat info;
        ASSERT_EQ(stat(open.file(name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        if (isRoot()) {
            EXPECT_FALSE(nobodyReads(open.file(name)));
        }
    }
    umask(saved);
}

// The output gets the input's group where the user may (root may always),
// or else loses the group's bits: never the running user's group with the
// bits meant for the input's. /R keeps the file, and so its group.
TEST(HostileTest, CopiesKeepTheInputsGroupOrDropItsBits) {
    if (!isRoot()) GTEST_SKIP() << "gives files to nobody and runs as nobody (needs root)";
    mode_t saved = umask(022);
    const struct {
        const char* name;
        bool asNobody;
        uid_t owner;
        gid_t group;
        gid_t expectedGroup;
        mode_t expectedBits;
    } rows[] = {
        {"root copies nobody:nogroup 0640", false, 65534, 65534, 65534, 0640},
        {"nobody copies its own file of group root", true, 65534, 0, 65534, 0600},
        {"root copies root:root 0640", false, 0, 0, 0, 0640},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
        writeFile(dir.file("a.txt"), TEXT);
        ASSERT_EQ(chown(dir.file("a.txt").c_str(), row.owner, row.group), 0);
        ASSERT_EQ(chmod(dir.file("a.txt").c_str(), 0640), 0);
        const Names seal = {"/B", "/S", "/P", PASSPHRASE, dir.file("a.txt")};
        const Names open = {"/B", "/S", "/P", PASSPHRASE, dir.file("a.txt.cphr"), dir.file("b.txt")};
        ASSERT_EQ((row.asNobody ? runAsNobody(seal) : runCipher(seal)).exitCode, 0);
        ASSERT_EQ((row.asNobody ? runAsNobody(open) : runCipher(open)).exitCode, 0);
        EXPECT_EQ(readFile(dir.file("b.txt")), TEXT);
        for (const char* name : {"a.txt.cphr", "b.txt"}) {
            SCOPED_TRACE(name);
            struct stat info;
            ASSERT_EQ(stat(dir.file(name).c_str(), &info), 0);
            EXPECT_EQ(info.st_gid, row.expectedGroup);
            EXPECT_EQ(info.st_mode & 07777, row.expectedBits);
        }
    }
    umask(saved);
}

// A read-only file is encrypted and decrypted by its owner like any other:
// the hidden file stays writable for its owner while the run works on it and
// gets the read-only bits at the end.
TEST(HostileTest, ReadOnlyFileIsEncryptedByItsOwner) {
    if (!isRoot()) GTEST_SKIP() << "runs as the user nobody (needs root)";
    TempDir dir;
    chmod(dir.path.c_str(), 0777);
    writeFile(dir.file("a.txt"), TEXT);
    ASSERT_EQ(chown(dir.file("a.txt").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.file("a.txt").c_str(), 0444), 0);
    RunResult sealed = runAsNobody({"/B", "/S", "/P", PASSPHRASE, dir.file("a.txt")});
    EXPECT_EQ(sealed.exitCode, 0) << sealed.out;
    RunResult opened = runAsNobody({"/B", "/S", "/P", PASSPHRASE, dir.file("a.txt.cphr"), dir.file("b")});
    EXPECT_EQ(opened.exitCode, 0) << opened.out;
    EXPECT_EQ(readFile(dir.file("b")), TEXT);
    struct stat info;
    ASSERT_EQ(stat(dir.file("a.txt.cphr").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    ASSERT_EQ(stat(dir.file("b").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
}

#ifndef CIPHER_SANITIZED
// Half way through, the output name is still free (or still the old file),
// and the hidden file already has its final, narrow bits: nobody else could
// open it in between. A second /R run on the same file meanwhile is refused
// and changes nothing.
TEST(HostileTest, WhileARunWorks) {
    mode_t saved = umask(022);
    TempDir dir;
    const std::string plain = patternBytes(3000000, 9);
    writeFile(dir.file("a.txt"), plain);
    chmod(dir.file("a.txt").c_str(), 0600);
    {
        StoppedRun run({"/B", "/S", "/P", PASSPHRASE, dir.file("a.txt")},
                       {"FAULT_OP=write", "FAULT_MODE=r+b", "FAULT_NTH=1"});
        ASSERT_TRUE(run.stopped);
        EXPECT_EQ(listDir(dir.path), (Names{".cipher-part.a.txt.cphr", "a.txt"}));
        struct stat info;
        ASSERT_EQ(stat(dir.file(".cipher-part.a.txt.cphr").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        if (isRoot()) {
            RunResult peek = runProgram("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                             "/bin/cat", dir.file(".cipher-part.a.txt.cphr")});
            EXPECT_NE(peek.exitCode, 0);
            EXPECT_EQ(peek.out, "");
        }
        EXPECT_EQ(run.finish().exitCode, 0);
        EXPECT_EQ(listDir(dir.path), (Names{"a.txt", "a.txt.cphr"}));
    }
    {
        // The first run is stopped just before it moves the file.
        StoppedRun first({"/B", "/S", "/R", "/P", PASSPHRASE, dir.file("a.txt")}, {"FAULT_OP=rename", "FAULT_NTH=1"});
        ASSERT_TRUE(first.stopped);
        const auto before = snapshot(dir.path);
        RunResult second = runCipher({"/B", "/R", "/P", PASSPHRASE, dir.file("a.txt")});
        EXPECT_EQ(second.exitCode, 1) << second.out;
        EXPECT_EQ(reportOf(second.out), "ERROR _Main 88 main");
        EXPECT_EQ(snapshot(dir.path), before);
        EXPECT_EQ(first.finish().exitCode, 0);
        EXPECT_EQ(listDir(dir.path), (Names{"a.txt.cphr"}));
        RunResult back = runCipher({"/B", "/S", "/P", PASSPHRASE, dir.file("a.txt.cphr"), dir.file("b")});
        EXPECT_EQ(back.exitCode, 0);
        EXPECT_TRUE(readFile(dir.file("b")) == plain);
    }
    umask(saved);
}

// A file put at a name the run works on while the run is stopped (by the
// fault library, just before the call) is never written, replaced or
// deleted: the output that the user agreed to replace is replaced only while
// it is the file that was agreed on (_Cipher 264), and the hidden work file
// is opened again only while it is the file the run made (FileStream 31).
// The input stays, and so does the planted file.
TEST(HostileTest, AFileSwappedInWhileTheRunIsStoppedIsLeftAlone) {
    struct Case {
        const char* what;
        Names fault;
        std::string swapped;  // the name that gets another file
        std::string report;
        bool anew;  // removed, then written anew: the old inode number is free
    };
    const Case cases[] = {
        {"the agreed output, before the publication",
         {"FAULT_OP=sync", "FAULT_PATH=/.cipher-part.a.txt.cphr", "FAULT_NTH=1"}, "a.txt.cphr",
         "ERROR _Cipher 264 Cipher", false},
        {"the agreed output removed and written anew, before the publication",
         {"FAULT_OP=sync", "FAULT_PATH=/.cipher-part.a.txt.cphr", "FAULT_NTH=1"}, "a.txt.cphr",
         "ERROR _Cipher 264 Cipher", true},
        {"the work file, before a pass opens it",
         {"FAULT_OP=open", "FAULT_PATH=/.cipher-part.a.txt.cphr", "FAULT_MODE=r+b", "FAULT_NTH=1"},
         ".cipher-part.a.txt.cphr", "ERROR FileStream 31 fileOpen", false},
    };
    const std::string plain = patternBytes(200000, 31);
    const std::string planted = "another file, put here while the run waited\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir.file("a.txt"), plain);
        writeFile(dir.file("a.txt.cphr"), "the older output that /B agreed to replace\n");
        StoppedRun run({"/B", "/P", PASSPHRASE, dir.file("a.txt")}, c.fault);
        ASSERT_TRUE(run.stopped);
        if (c.anew) {
            // The file system may give the new file the old one's inode
            // number: only the identity the run holds on to tells them apart.
            ASSERT_EQ(unlink(dir.file(c.swapped).c_str()), 0);
            writeFile(dir.file(c.swapped), planted);
        } else {
            // Made before the old file goes, and moved over it.
            writeFile(dir.file("planted"), planted);
            ASSERT_EQ(rename(dir.file("planted").c_str(), dir.file(c.swapped).c_str()), 0);
        }
        auto before = snapshot(dir.path);
        // The run's own work file goes, a file put at its name stays.
        if (c.swapped != ".cipher-part.a.txt.cphr") before.erase(".cipher-part.a.txt.cphr");
        RunResult result = run.finish();
        EXPECT_EQ(result.exitCode, 1) << result.out;
        EXPECT_EQ(reportOf(result.out), c.report) << result.out;
        EXPECT_TRUE(readFile(dir.file("a.txt")) == plain) << "the input changed";
        EXPECT_TRUE(readFile(dir.file(c.swapped)) == planted) << "the planted file changed";
        EXPECT_TRUE(snapshot(dir.path) == before) << "a file changed";
    }
}

// Under /R the input's name is the file that was locked until the run lets it
// go. Stopped before the move (at the stretching, once the journal is made,
// at the rename itself, or across file systems as the copy begins), the name
// is given to another file as anyone who may write the folder can: the file
// renamed away and a hard link to another file made at its name, or a new
// file. The run refuses (output 60) and moves, writes and deletes nothing:
// the locked file keeps its bytes under the name it was renamed to, and the
// other file and every name stay as the swap left them (the run's own
// journal goes). Between the two opens with which the key reads a /PE
// trailer, the guard refuses the second (FileStream 31): the key never comes
// from the other file.
TEST(HostileTest, AnotherFileAtTheInputNameIsNeverMoved) {
    struct Case {
        const char* what;
        bool decrypt;
        bool stretch;   // /PE 00 10
        Names stop;     // the run stops just before this call
        bool link;      // the name becomes a hard link to bait, else a new file
        bool across;    // the output lies on another file system (a tmpfs)
        const char* report;
    };
    const char* const swapped = "ERROR output 60 moveInput";
    const Case cases[] = {
        {"encryption, at the stretching, a hard link", false, true, {"FAULT_OP=random", "FAULT_NTH=1"}, true, false,
         swapped},
        {"encryption, at the stretching, a new file", false, true, {"FAULT_OP=random", "FAULT_NTH=1"}, false, false,
         swapped},
        {"encryption, once the journal is made", false, false,
         {"FAULT_OP=sync", "FAULT_PATH=/.cipher-journal.report.cphr", "FAULT_NTH=1"}, true, false, swapped},
        {"encryption, at the rename", false, false, {"FAULT_OP=rename", "FAULT_PATH=/report.cphr", "FAULT_NTH=1"},
         true, false, swapped},
        {"decryption, once the journal is made", true, false,
         {"FAULT_OP=sync", "FAULT_PATH=/.cipher-journal.report", "FAULT_NTH=1"}, false, false, swapped},
        {"decryption, as the key reads the trailer", true, true,
         {"FAULT_OP=open", "FAULT_PATH=/report.cphr", "FAULT_NTH=1"}, true, false, "ERROR FileStream 31 fileOpen"},
        {"encryption across file systems, as the copy begins", false, false,
         {"FAULT_OP=rename", "FAULT_PATH=/t/report.cphr", "FAULT_NTH=1"}, true, true, swapped},
    };
    const std::string plain = patternBytes(300000, 41);
    const std::string other = "bait: another file, which the run must not take for the locked one\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::unique_ptr<TmpfsMount> tmpfs;
        if (c.across) {
            if (!isRoot()) continue;
            ASSERT_EQ(mkdir(dir.file("t").c_str(), 0700), 0);
            tmpfs.reset(new TmpfsMount(dir.file("t")));
            if (!tmpfs->mounted) continue;
        }
        Names stretch = c.stretch ? Names{"/PE", "00", "10"} : Names{};
        std::string input = "report", output = c.across ? "t/report.cphr" : "report.cphr";
        std::string locked = plain, bait = other;
        if (c.decrypt) {
            // Both containers of the same passphrase: only the name tells
            // them apart.
            Names seal = {"/B", "/S", "/P", PASSPHRASE};
            seal.insert(seal.end(), stretch.begin(), stretch.end());
            writeFile(dir.file("p"), plain);
            writeFile(dir.file("o"), other);
            Names first = seal, second = seal;
            first.insert(first.end(), {dir.file("p"), dir.file("report.cphr")});
            second.insert(second.end(), {dir.file("o"), dir.file("bait")});
            ASSERT_EQ(runCipher(first).exitCode, 0);
            ASSERT_EQ(runCipher(second).exitCode, 0);
            unlink(dir.file("p").c_str());
            unlink(dir.file("o").c_str());
            locked = readFile(dir.file("report.cphr"));
            bait = readFile(dir.file("bait"));
            input = "report.cphr";
            output = "report";
        } else {
            writeFile(dir.file("report"), plain);
            writeFile(dir.file("bait"), other);
        }
        Names args = {"/B", "/R", "/P", PASSPHRASE};
        args.insert(args.end(), stretch.begin(), stretch.end());
        args.insert(args.end(), {dir.file(input), dir.file(output)});
        StoppedRun run(args, c.stop);
        ASSERT_TRUE(run.stopped);
        // mv report .hidden-report && ln bait report (or a new file there).
        ASSERT_EQ(rename(dir.file(input).c_str(), dir.file(".hidden-report").c_str()), 0);
        if (c.link) {
            ASSERT_EQ(link(dir.file("bait").c_str(), dir.file(input).c_str()), 0);
        } else {
            writeFile(dir.file(input), bait);
        }
        auto before = snapshot(dir.path);
        before.erase(".cipher-journal." + output);
        RunResult result = run.finish();
        EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
        EXPECT_EQ(reportOf(result.out), c.report) << result.out;
        const std::string reason =
            c.report == swapped ? "/R: '" + dir.file(input) +
                                      "' is no longer the file that was locked for the run: another file was put at "
                                      "its name (a hard link to another file, or the file renamed and a new one "
                                      "made); nothing was moved or written: check the folder, then run again"
                                : "'" + dir.file(input) + "' was replaced by something else while the run worked "
                                                          "on it; stopped";
        EXPECT_NE(result.err.find(reason), std::string::npos) << result.err;
        EXPECT_TRUE(readFile(dir.file(".hidden-report")) == locked) << "the locked file changed";
        EXPECT_TRUE(readFile(dir.file(input)) == bait) << "the file at its name changed";
        EXPECT_TRUE(snapshot(dir.path) == before) << "a name or a file changed";
        if (c.across) {
            EXPECT_EQ(listDir(dir.file("t")), Names{});
        }
    }
}

// An /R run interrupted after its move puts the file back under the input
// name, and only that file: stopped again at the rename back, the output
// name is given to another file (the moved file renamed away, a hard link to
// another file made there). The run ends there with its journal kept; the
// input name stays free, the moved file keeps its bytes, and the other file
// is neither moved nor written.
TEST(HostileTest, OnlyTheMovedFileIsPutBack) {
    TempDir dir;
    const std::string plain = patternBytes(300000, 42);
    const std::string other = "bait: another file at the output name\n";
    writeFile(dir.file("report"), plain);
    writeFile(dir.file("bait"), other);
    // Every rename stops: the move, then the move back.
    StoppedRun run({"/B", "/R", "/P", PASSPHRASE, dir.file("report")}, {"FAULT_OP=rename", "FAULT_NTH=0"});
    ASSERT_TRUE(run.stopped);
    kill(run.pid, SIGTERM);
    kill(run.pid, SIGCONT);
    int status = 0;
    ASSERT_EQ(waitpid(run.pid, &status, WUNTRACED), run.pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the run never came to the rename back";
    ASSERT_FALSE(pathExists(dir.file("report")));
    const std::string moved = readFile(dir.file("report.cphr"));
    ASSERT_EQ(rename(dir.file("report.cphr").c_str(), dir.file(".hidden-report").c_str()), 0);
    ASSERT_EQ(link(dir.file("bait").c_str(), dir.file("report.cphr").c_str()), 0);
    const auto before = snapshot(dir.path);
    // The rename back moves the other file, is seen to, and is turned back:
    // a third rename, which stops too.
    kill(run.pid, SIGCONT);
    ASSERT_EQ(waitpid(run.pid, &status, WUNTRACED), run.pid);
    if (!WIFSTOPPED(status)) run.pid = -1;
    ASSERT_TRUE(WIFSTOPPED(status)) << "the other file was moved and left under the input name";
    RunResult result = run.finish();
    // A failure while an interrupt is cleaned up ends the run at once.
    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
    EXPECT_TRUE(snapshot(dir.path) == before) << "a name or a file changed";
    EXPECT_TRUE(readFile(dir.file(".hidden-report")) == moved);
    EXPECT_FALSE(pathExists(dir.file("report")));
    EXPECT_TRUE(pathExists(dir.file(".cipher-journal.report.cphr")));
}

// The lock opens the input without following a link: a link put at the
// input's name after the check for one (the run stopped just before the
// lock's open) is an input that cannot be opened, and the file it leads to
// is neither moved nor written.
TEST(HostileTest, ALinkPutAtTheInputBeforeTheLockIsNotFollowed) {
    TempDir dir;
    writeFile(dir.file("a.txt"), TEXT);
    writeFile(dir.file("target"), "the file the link leads to\n");
    StoppedRun run({"/B", "/R", "/P", PASSPHRASE, dir.file("a.txt")},
                   {"FAULT_OP=sysopen", "FAULT_PATH=/a.txt", "FAULT_NTH=1"});
    ASSERT_TRUE(run.stopped);
    ASSERT_EQ(rename(dir.file("a.txt").c_str(), dir.file(".hidden-a.txt").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("a.txt").c_str()), 0);
    const auto before = snapshot(dir.path);
    RunResult result = run.finish();
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_EQ(reportOf(result.out), "ERROR _Main 85 main") << result.out;
    EXPECT_TRUE(snapshot(dir.path) == before) << "a name or a file changed";
    EXPECT_EQ(readFile(dir.file("target")), "the file the link leads to\n");
    EXPECT_TRUE(readFile(dir.file(".hidden-a.txt")) == TEXT);
}

// Under /R with /PE, a pass that fails leaves the file under the output name
// with its trailer still on it and its journal beside it: the salt that its
// key needs is not lost, and the same command again finishes the work.
TEST(HostileTest, MovedStretchedDecryptionKeepsItsTrailerWhenAPassFails) {
    TempDir dir;
    const std::string plain = patternBytes(3000000, 10);
    writeFile(dir.file("a.txt"), plain);
    ASSERT_EQ(runCipher({"/B", "/S", "/P", PASSPHRASE, "/PE", "41", "10", dir.file("a.txt")}).exitCode, 0);
    const std::string container = readFile(dir.file("a.txt.cphr"));
    unlink(dir.file("a.txt").c_str());
    for (const char* nth : {"1", "2"}) {
        SCOPED_TRACE(nth);
        writeFile(dir.file("a.txt.cphr"), container);
        RunOptions options;
        options.env = {std::string("LD_PRELOAD=") + FAULTINJECT_LIB, "FAULT_OP=write", "FAULT_MODE=r+b",
                       std::string("FAULT_NTH=") + nth};
        RunResult run = runCipher({"/B", "/R", "/P", PASSPHRASE, "/PE", "41", "10", dir.file("a.txt.cphr")}, options);
        EXPECT_EQ(run.exitCode, 1) << run.out;
        ASSERT_EQ(listDir(dir.path), (Names{".cipher-journal.a.txt", "a.txt"}));
        const std::string left = readFile(dir.file("a.txt"));
        ASSERT_EQ(left.size(), container.size());
        EXPECT_TRUE(left.substr(left.size() - 64) == container.substr(container.size() - 64));
        // The same command again finishes it with the salt it kept.
        RunResult again = runCipher({"/B", "/R", "/P", PASSPHRASE, "/PE", "41", "10", dir.file("a.txt.cphr")});
        EXPECT_EQ(again.exitCode, 0) << again.out;
        ASSERT_EQ(listDir(dir.path), Names{"a.txt"});
        EXPECT_TRUE(readFile(dir.file("a.txt")) == plain);
        unlink(dir.file("a.txt").c_str());
    }
}

// Under /R the output may lie on another file system: the move copies the
// file under the hidden name beside the output, which takes the output name
// once the copy is durable, and the run works on that copy. There and back,
// over an older output, keeping the mode; a run killed before the copy takes
// the name or before the input goes is put back by the same command again,
// which then does the work.
TEST(HostileTest, MovedAcrossFileSystems) {
    if (!isRoot()) GTEST_SKIP() << "mounts a tmpfs (needs root)";
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("t").c_str(), 0700), 0);
    TmpfsMount tmpfs(dir.file("t"));
    if (!tmpfs.mounted) GTEST_SKIP() << "no tmpfs could be mounted here";
    const std::string plain = patternBytes(3000000, 14);
    writeFile(dir.file("a.txt"), plain);
    ASSERT_EQ(chmod(dir.file("a.txt").c_str(), 0640), 0);
    const Names there = {"/B", "/R", "/P", PASSPHRASE, dir.file("a.txt"), dir.file("t/a.txt.cphr")};
    RunResult sealed = runCipher(there);
    EXPECT_EQ(sealed.exitCode, 0) << sealed.out << sealed.err;
    EXPECT_EQ(listDir(dir.path), Names{"t"});
    EXPECT_EQ(listDir(dir.file("t")), Names{"a.txt.cphr"});
    struct stat info;
    ASSERT_EQ(stat(dir.file("t/a.txt.cphr").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    writeFile(dir.file("a.txt"), "an older file, replaced as agreed\n");
    const Names back = {"/B", "/R", "/P", PASSPHRASE, dir.file("t/a.txt.cphr"), dir.file("a.txt")};
    RunResult opened = runCipher(back);
    EXPECT_EQ(opened.exitCode, 0) << opened.out << opened.err;
    EXPECT_EQ(listDir(dir.path), (Names{"a.txt", "t"}));
    EXPECT_EQ(listDir(dir.file("t")), Names{});
    EXPECT_TRUE(readFile(dir.file("a.txt")) == plain);
    ASSERT_EQ(stat(dir.file("a.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

#ifndef CIPHER_SANITIZED
    // The second rename onto the output name is the copy taking it; the
    // first unlink of the input is the input going once the copy has it.
    const Names stops[] = {{"FAULT_OP=rename", "FAULT_PATH=/t/a.txt.cphr", "FAULT_NTH=2"},
                           {"FAULT_OP=unlink", "FAULT_PATH=/a.txt", "FAULT_NTH=1"}};
    for (const Names& stop : stops) {
        SCOPED_TRACE(stop[0]);
        {
            StoppedRun run(there, stop);
            ASSERT_TRUE(run.stopped);
            EXPECT_TRUE(readFile(dir.file("a.txt")) == plain);
            EXPECT_TRUE(pathExists(dir.file("t/.cipher-journal.a.txt.cphr")));
            kill(run.pid, SIGKILL);
            EXPECT_EQ(run.finish().exitCode, 128 + SIGKILL);
        }
        EXPECT_TRUE(readFile(dir.file("a.txt")) == plain);
        RunResult again = runCipher(there);
        EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
        EXPECT_NE(again.out.find("journal: put back: " + dir.file("a.txt")), std::string::npos) << again.out;
        EXPECT_EQ(listDir(dir.path), Names{"t"});
        EXPECT_EQ(listDir(dir.file("t")), Names{"a.txt.cphr"});
        ASSERT_EQ(runCipher(back).exitCode, 0);
        EXPECT_TRUE(readFile(dir.file("a.txt")) == plain);
    }
#endif
}

// Without a thread to run the chain or the hash on, this thread runs it: the
// same bytes.
TEST(HostileTest, NoThreadGivesTheSameContainer) {
    TempDir dir;
    const std::string plain = patternBytes(2000000, 11);
    writeFile(dir.file("a.txt"), plain);
    RunOptions options;
    options.env = {std::string("LD_PRELOAD=") + FAULTINJECT_LIB, "FAULT_OP=thread", "FAULT_NTH=0",
                   "FAULT_LOG=" + dir.file("threads.log")};
    const std::string key(128, 'c');
    for (const char* move : {"", "/R"}) {
        SCOPED_TRACE(move);
        Names args = {"/B", "/S", "/P", key};
        if (*move) args.push_back(move);
        args.push_back(dir.file("a.txt"));
        ASSERT_EQ(runCipher(args, options).exitCode, 0);
        EXPECT_FALSE(readFile(dir.file("threads.log")).empty()) << "no thread was asked for";
        // Decryption hashes on this thread too, into a new file and in place.
        const size_t asked = readFile(dir.file("threads.log")).size();
        RunResult copy = runCipher({"/B", "/S", "/P", key, dir.file("a.txt.cphr"), dir.file("b.txt")}, options);
        EXPECT_EQ(copy.exitCode, 0);
        EXPECT_GT(readFile(dir.file("threads.log")).size(), asked) << "no thread was asked for";
        EXPECT_TRUE(readFile(dir.file("b.txt")) == plain);
        unlink(dir.file("b.txt").c_str());
        RunResult back = runCipher({"/B", "/S", "/P", key, "/R", dir.file("a.txt.cphr")}, options);
        EXPECT_EQ(back.exitCode, 0);
        EXPECT_TRUE(readFile(dir.file("a.txt")) == plain);
    }
}
#endif

// A real file-size limit is a write error with the cleanup, not a kill that
// leaves part of the plain text under the container's name.
TEST(HostileTest, FileSizeLimitIsAWriteErrorWithTheCleanup) {
    TempDir dir;
    writeFile(dir.file("a.txt"), patternBytes(1 << 20, 12));
    for (const char* move : {"", "/R"}) {
        SCOPED_TRACE(move);
        const auto before = snapshot(dir.path);
        RunResult run = runProgram("/bin/sh", {"-c", std::string("ulimit -f 512 && exec \"$0\" /B ") + move +
                                                         " /P pw \"$1\"",
                                               CIPHER_BIN, dir.file("a.txt")});
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_NE(reportOf(run.out), "") << run.out;
        EXPECT_EQ(snapshot(dir.path), before);
    }
}

// Another user keeps putting a link at the output name (and at the hidden
// name beside it) while runs go on: the file the links lead to is never
// written, whatever each run's outcome.
TEST(HostileTest, LinksPlantedAtTheOutputNeverRedirectTheWrite) {
    TempDir dir, elsewhere;
    writeFile(elsewhere.file("precious"), "root's own file\n");
    chmod(elsewhere.file("precious").c_str(), 0600);
    writeFile(dir.file("a.txt"), patternBytes(1 << 20, 13));
    const Names targets = {dir.file("a.txt.cphr"), dir.file(".cipher-part.a.txt.cphr")};
    int succeeded = 0;
    for (int round = 0; round < 10; ++round) {
        std::atomic<bool> stop(false);
        std::thread attacker([&] {
            while (!stop) {
                for (const std::string& name : targets) {
                    unlink(name.c_str());
                    if (symlink(elsewhere.file("precious").c_str(), name.c_str()) != 0) continue;
                }
            }
        });
        RunResult run = runCipher({"/B", "/S", "/P", PASSPHRASE, dir.file("a.txt")});
        stop = true;
        attacker.join();
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode;
        if (run.exitCode == 0) ++succeeded;
        EXPECT_EQ(readFile(elsewhere.file("precious")), "root's own file\n");
        for (const std::string& name : targets) unlink(name.c_str());
    }
    printf("runs that finished despite the links: %d of 10\n", succeeded);
}

}  // namespace
