// Output files that appear whole or not at all, also when the process is stopped by a signal.
#include "atomic_file.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>

#include "test_support.h"

namespace face_fit_apps {
namespace {

using testing::names_in;
using testing::read_text;
using testing::scratch_dir;
using testing::write_text;

TEST(AtomicFile, CommitReplacesAbandonKeepsAndNothingIsLeftEitherWay) {
    for (const auto how : {atomic_file::kind::unnamed_if_possible, atomic_file::kind::named}) {
        SCOPED_TRACE(how == atomic_file::kind::named ? "named" : "unnamed");
        scratch_dir dir;
        const auto target = dir / "out.txt";
        write_text(target, "old\n");
        {
            atomic_file f;
            ASSERT_TRUE(f.open(target.string(), how));
            ASSERT_TRUE(f.write("new\n"));
            // While it is written, the target is the old file; an unnamed file has no name.
            EXPECT_EQ(read_text(target), "old\n");
            if (how == atomic_file::kind::named) {
                EXPECT_FALSE(f.unnamed());
                EXPECT_EQ(names_in(dir).size(), 2u);
            } else {
                EXPECT_TRUE(f.unnamed()) << "O_TMPFILE is expected on Linux's temporary folder";
                EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.txt"});
            }
            f.abandon();
        }
        EXPECT_EQ(read_text(target), "old\n");
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.txt"});
        {
            atomic_file f;
            ASSERT_TRUE(f.open(target.string(), how));
            ASSERT_TRUE(f.write("new\n"));
        }  // destroyed without commit: abandoned
        EXPECT_EQ(read_text(target), "old\n");
        atomic_file f;
        ASSERT_TRUE(f.open(target.string(), how));
        ASSERT_TRUE(f.write("new\n"));
        ASSERT_TRUE(f.commit());
        EXPECT_EQ(read_text(target), "new\n");
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.txt"});
    }
    scratch_dir dir;
    atomic_file f;
    EXPECT_FALSE(f.open((dir / "missing" / "out.txt").string()));
    EXPECT_EQ(errno, ENOENT);
}

// A target that is not a regular file (here a named pipe; /dev/null alike) is written to,
// not replaced by a regular file.
TEST(AtomicFile, APipeOrDeviceIsWrittenDirectly) {
    scratch_dir dir;
    const auto fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    atomic_file f;
    ASSERT_TRUE(f.open(fifo.string()));
    ASSERT_TRUE(f.write("through\n"));
    ASSERT_TRUE(f.commit());
    char buffer[16] = {};
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 8);
    EXPECT_STREQ(buffer, "through\n");
    close(reader);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"pipe"});
}

// A process stopped by SIGTERM or SIGINT while writing a named temporary file removes it.
TEST(AtomicFile, NamedTemporaryIsRemovedOnTerminationSignals) {
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        scratch_dir dir;
        const auto target = dir / "out.txt";
        write_text(target, "old\n");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            atomic_file f;
            const bool ok = f.open(target.string(), atomic_file::kind::named) && f.write("partial");
            const char c = ok ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            while (true) pause();
        }
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        close(ready[0]);
        EXPECT_EQ(c, 'y');
        EXPECT_EQ(names_in(dir).size(), 2u);  // the temporary file exists
        kill(child, signal_number);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
        EXPECT_EQ(read_text(target), "old\n");
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.txt"});
    }
}

}  // namespace
}  // namespace face_fit_apps
