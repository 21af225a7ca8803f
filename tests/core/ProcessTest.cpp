/*
 * Runs real system programs through CVKProcess and checks their arguments, environment, output,
 * exit values and termination. A run goes from setup to Exec, then WaitForProcessToComplete, and
 * only then are output and return value read. Start errors arrive through the same output text as
 * the child's own output. The tests need a Unix system with a shell and the usual tools, and
 * IsGone reads Linux's /proc.
 */
#include "FileTestSupport.h"
#include "VKProcess.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::string Output(const CVKProcess& process)
{
    // The text is copied before the statement ends, so the result does not depend on how long the
    // returned string object lives.
    return process.GetProcessOutput().GetSafeStringPtr();
}

// Runs a command with capture and no limit; returns its output.
std::string RunCaptured(const std::string& commandLine, int* exitValue = nullptr)
{
    CVKProcess process(CKRString(commandLine.c_str()), true, false);
    // The child inherits nothing by itself, as the /usr/bin/env test shows, so what it needs has
    // to be added before Exec.
    process.AddCurrentProcessPathToEnvList();
    EXPECT_TRUE(process.Exec()) << Output(process);
    EXPECT_TRUE(process.WaitForProcessToComplete(0));
    if (exitValue != nullptr)
        *exitValue = process.GetProcessReturnValue();
    return Output(process);
}

// A process that is gone or only waits to be reaped by init.
bool IsGone(pid_t pid)
{
    // Signal 0 delivers nothing and only asks whether the pid can be signalled.
    if (kill(pid, 0) != 0)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The stat line reads "pid (name) state". The name may itself contain blanks or brackets, so
    // the state is found two characters after the last bracket; Z is a zombie.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace

TEST(Process, SplitsArgumentsAtBlanksOutsideQuotes)
{
    EXPECT_EQ(RunCaptured("/usr/bin/printf [%s]\\n \"a b\" c"), "[a b]\n[c]\n");
    // Each blank ends an argument, so two in a row produce an empty one. printf repeats its format
    // for every argument, which makes the split visible.
    EXPECT_EQ(RunCaptured("/usr/bin/printf [%s]\\n a  b"), "[a]\n[]\n[b]\n");
}

TEST(Process, ArgumentVectorIsPassedUnchanged)
{
    // Blanks and quotes inside an element survive, because a vector is not split again.
    CKRStringList arguments;
    for (const char* argument : {"/usr/bin/printf", "[%s]\\n", "a \"b\" c", "d"})
        arguments.AddStringToList(argument);
    CVKProcess process;
    ASSERT_TRUE(process.SetArguments(arguments));
    process.SetCaptureInputOutput(true);
    ASSERT_TRUE(process.Exec()) << Output(process);
    ASSERT_TRUE(process.WaitForProcessToComplete(0));
    EXPECT_EQ(Output(process), "[a \"b\" c]\n[d]\n");

    // A command line set afterwards is split again (the output text
    // collects both runs).
    process.Init();
    ASSERT_TRUE(process.SetCommandLine(CKRString("/usr/bin/printf [%s] \"x y\"")));
    process.SetCaptureInputOutput(true);
    ASSERT_TRUE(process.Exec());
    ASSERT_TRUE(process.WaitForProcessToComplete(0));
    EXPECT_EQ(Output(process), "[a \"b\" c]\n[d]\n[x y]");
}

TEST(Process, ChildGetsExactlyTheGivenEnvironment)
{
    CVKProcess process(CKRString("/usr/bin/env"), true, false);
    // An empty value is refused. The exact comparison below also proves that nothing from the
    // test's own environment reaches the child.
    EXPECT_FALSE(process.AddEnvironmentVar(CKRString("EMPTY"), CKRString("")));
    EXPECT_TRUE(process.AddEnvironmentVar(CKRString("FOO"), CKRString("bar baz")));
    ASSERT_TRUE(process.Exec());
    ASSERT_TRUE(process.WaitForProcessToComplete(0));
    EXPECT_EQ(Output(process), "FOO=bar baz\n");
}

TEST(Process, StartFailures)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    CVKProcess missing(CKRString("/nonexistent/program arg"), false, false);
    EXPECT_FALSE(missing.Exec());
    // The reason is stored as output even though capture is off here.
    EXPECT_EQ(Output(missing), "Could not start process: Could not find executable: /nonexistent/program");
    EXPECT_FALSE(missing.IsProcessRunning());

    // An executable file that execve refuses; a "pwd" in the current
    // directory must not be run in its place.
    WriteBytes(dir / "bad", "this is not a program\n");
    chmod((dir / "bad").c_str(), 0755);
    // If this script ran by mistake, it would create "ran", whose absence is checked at the end.
    WriteBytes(dir / "pwd", "#!/bin/sh\ntouch " + (dir / "ran") + "\n");
    chmod((dir / "pwd").c_str(), 0755);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    CVKProcess bad(CKRString((dir / "bad").c_str()), true, false);
    // The result is kept so that the old current directory is restored before anything is judged.
    const bool started = bad.Exec();
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_FALSE(started);
    EXPECT_EQ(Output(bad), "Could not start process: Unable to exec().");
    EXPECT_FALSE(bad.IsProcessRunning());
    EXPECT_EQ(bad.GetProcessReturnValue(), -1);
    EXPECT_FALSE(PathExists(dir / "ran"));

    // Without a started child, waiting returns false at once instead of blocking.
    CVKProcess noWait;
    EXPECT_FALSE(noWait.WaitForProcessToComplete(0));
    EXPECT_FALSE(noWait.SetCommandLine(CKRString("")));
}

TEST(Process, CapturesOutputAndErrorOrSendsOutputToFile)
{
    // Both streams end up in one text. Only the presence of each line is checked, not their order.
    const std::string both = RunCaptured("/bin/sh -c \"echo out; echo err 1>&2\"");
    EXPECT_NE(both.find("out\n"), std::string::npos);
    EXPECT_NE(both.find("err\n"), std::string::npos);

    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // Standard output goes to the file, which leaves just the error line in the captured text.
    CVKProcess process(CKRString("/bin/sh -c \"echo out; echo err 1>&2\""), true, true);
    EXPECT_TRUE(process.SetStdOutFileName(CKRString((dir / "out.txt").c_str())));
    ASSERT_TRUE(process.Exec());
    ASSERT_TRUE(process.WaitForProcessToComplete(10));
    EXPECT_EQ(Output(process), "err\n");
    EXPECT_EQ(ReadBytes(dir / "out.txt"), "out\n");
}

TEST(Process, ExitValues)
{
    struct Case
    {
        const char* command;
        int expected;
    };
    const Case cases[] = {
        {"/bin/sh -c \"exit 3\"", 3},
        {"/bin/sh -c \"exit 255\"", -1},     // the status byte read as a signed byte
        {"/bin/sh -c \"kill -9 $$\"", -1},   // a killed child never reads as success
        {"/bin/true", 0},
    };
    for (const Case& c : cases) {
        // 99 matches no expected value, so a result that was never stored shows up.
        int exitValue = 99;
        RunCaptured(c.command, &exitValue);
        EXPECT_EQ(exitValue, c.expected) << c.command;
    }
    EXPECT_EQ(CVKProcess::system(CKRString("/bin/sh -c \"exit 7\""), 5), 7);
}

TEST(Process, TimeOutStopsTheWholeProcessGroup)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // The shell starts sleep in the background, writes its pid to the file and waits. That gives a
    // grandchild which would survive if only the shell were stopped.
    const std::string pidFile = dir / "grandchild";
    CVKProcess process(CKRString(("/bin/sh -c \"sleep 30 & echo $! > " + pidFile + "; wait\"").c_str()), false,
                       false);
    ASSERT_TRUE(process.Exec());
    const auto start = Clock::now();
    // Running out of time returns false and leaves the child running. The two seconds also give
    // the shell time to write the pid file read below.
    EXPECT_FALSE(process.WaitForProcessToComplete(2));
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 1900);
    EXPECT_TRUE(process.IsProcessRunning());
    const pid_t grandchild = static_cast<pid_t>(std::stoi(ReadBytes(pidFile)));
    ASSERT_GT(grandchild, 0);
    EXPECT_FALSE(IsGone(grandchild));

    // Quitting has to reach the grandchild too, not just the shell.
    process.TryQuit();
    EXPECT_TRUE(process.WaitForProcessToComplete(5));
    // The orphan is reaped by another process at its own pace, so poll for up to 200 x 10 ms = 2
    // seconds.
    for (int i = 0; i < 200 && !IsGone(grandchild); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(IsGone(grandchild));

    const auto before = Clock::now();
    // On a timeout, system ends the command and returns -1, well before the 20 seconds of sleep
    // are over.
    EXPECT_EQ(CVKProcess::system(CKRString("/bin/sleep 20"), 1), -1);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - before).count(), 10);
}

TEST(Process, ForceQuitKillsAndReaps)
{
    // The shell ignores TERM, so ending it takes a signal that cannot be ignored.
    CVKProcess process(CKRString("/bin/sh -c \"trap '' TERM; sleep 30\""), false, false);
    ASSERT_TRUE(process.Exec());
    EXPECT_TRUE(process.IsProcessRunning());
    process.ForceQuit();
    // No wait call is needed in between: ForceQuit has already collected the child when it
    // returns.
    EXPECT_FALSE(process.IsProcessRunning());
    EXPECT_EQ(process.GetProcessReturnValue(), -1);
}
