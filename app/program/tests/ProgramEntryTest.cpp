// The program entry's own work before the event loop: a broken pipe is an error, not the end of
// the process, and the command line is read strictly.
#include "ProgramEntry.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <unistd.h>

namespace {

// The pipe test writes into a pipe whose read end is already closed; by default that raises
// SIGPIPE and kills the process, so reaching the expectations at all is half the proof. The option
// test is a table: each row is a whole argument list, program name first, and the parser's answer
// is an optional that is empty when the line is refused.
TEST(ProgramEntry, ABrokenPipeIsAnErrorNotTheEndOfTheProcess) {
    appshell::ignoreBrokenPipes();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // Cleared so that an EPIPE seen below comes from this write and not from an earlier call.
    errno = 0;
    const char byte = 'x';
    EXPECT_EQ(::write(fds[1], &byte, 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);
}

TEST(ProgramEntry, CommandLineOptions) {
    struct Case {
        const char* name;
        QStringList arguments;
        bool ok;
        // Compared only for accepted rows, so the 0 in a refused row means nothing; in "none" it
        // is the value expected when the option is absent.
        double seconds;
    } cases[] = {
        {"none", {"orvisto"}, true, 0},
        {"seconds", {"orvisto", "--seconds", "8"}, true, 8},
        {"both", {"orvisto", "--seconds", "1.5", "--screenshot", "a.png"}, true, 1.5},
        {"missing value", {"orvisto", "--seconds"}, false, 0},
        {"not a number", {"orvisto", "--seconds", "soon"}, false, 0},
        {"negative", {"orvisto", "--seconds", "-1"}, false, 0},
        {"infinite", {"orvisto", "--seconds", "inf"}, false, 0},
        {"unknown", {"orvisto", "--fast", "1"}, false, 0},
        {"empty screenshot", {"orvisto", "--screenshot", ""}, false, 0},
        {"views file", {"orvisto", "--views-file", "v.json", "--seconds", "2"}, true, 2},
        {"empty views file", {"orvisto", "--views-file", ""}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto options = appshell::parseRunOptions(c.arguments);
        ASSERT_EQ(options.has_value(), c.ok);
        if (options) {
            EXPECT_EQ(options->seconds, c.seconds);
        }
    }
}

}  // namespace
