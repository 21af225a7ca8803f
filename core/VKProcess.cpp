/*
 * Starts a child program in its own process group, optionally with its input and output on socket
 * pairs, then collects its output, waits for it or signals it. Exec prepares the descriptors and
 * StartProcess forks; from then on m_pid is above zero while there is a child to wait for. No
 * thread reads the output in the background: it is drained when a caller polls, waits or asks for
 * it. The system hands out an exit status once, so whichever method reaps the child also records
 * the status.
 */
#include "VKProcess.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace {

constexpr size_t kMaxArguments = 256;

// Cuts the command line at every blank outside double quotes (two blanks in
// a row give an empty argument), then removes every double quote.
std::vector<std::string> SplitCommandLine(const char* commandLine)
{
    // Starting with one empty argument means argv[0] exists even for an empty command line. The
    // line /bin/ls "a b" c gives three arguments: /bin/ls, a b and c.
    std::vector<std::string> args(1);
    bool quoted = false;
    for (const char* p = commandLine; *p != '\0'; ++p) {
        if (*p == '"')
            quoted = !quoted;
        else if (*p == ' ' && !quoted)
            args.emplace_back();
        else
            args.back() += *p;
    }
    return args;
}

// The pointers refer into texts, so that vector must stay alive and unchanged until the exec.
// execve finds the end of the array by its closing null.
std::vector<char*> PointerArray(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void RunChild(int statusWrite, int statusRead, const int closeInChild[2], int stdinFd,
                           int stdoutFd, int stderrFd, char* const argv[], char* const envp[])
{
    setpgid(0, 0);
    close(statusRead);
    for (int i = 0; i < 2; ++i)
        if (closeInChild[i] >= 0)
            close(closeInChild[i]);
    const int targets[3] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    const int sources[3] = {stdinFd, stdoutFd, stderrFd};
    for (int i = 0; i < 3; ++i)
        if (sources[i] >= 0)
            dup2(sources[i], targets[i]);
    // Closing waits until every dup2 is done, because stdout and stderr can share one source
    // descriptor. The second close of a shared one merely fails.
    for (int i = 0; i < 3; ++i)
        if (sources[i] > STDERR_FILENO)
            close(sources[i]);
    execve(argv[0], argv, envp);
    // The exec failed: tell the parent through the status pipe and end
    // without running anything else, in particular none of the parent's
    // exit-time work.
    const char failed = 1;
    ssize_t ignored = write(statusWrite, &failed, 1);
    (void)ignored;
    _exit(127);
}

}  // namespace

CVKProcess::CVKProcess() : CVKProcess(CKRString(), false, false) {}

CVKProcess::CVKProcess(const CKRString& commandLine, bool captureInputOutput, bool sendStdOutToFile)
    : m_commandLine(commandLine),
      m_bCaptureInputOutput(captureInputOutput),
      m_bSendStdOutToFile(sendStdOutToFile),
      m_bExitValueRecorded(false),
      m_exitValue(-1),
      m_pid(0),
      m_childInParent(-1),
      m_childInChild(-1),
      m_childOutParent(-1),
      m_childOutChild(-1),
      m_stdOutFile(-1)
{
}

// Nothing here waits for or signals the child: one that is still running goes on after the object
// is gone.
CVKProcess::~CVKProcess()
{
    if (m_bCaptureInputOutput)
        CheckAndGetProcessOutput();
    m_environment.EmptyListAndDeleteContents();
    CloseAllDescriptors();
    if (m_pid > 0)
        ReapIfEnded();
}

// Resets the run state but keeps the command line, arguments, environment, output file name and
// collected output.
void CVKProcess::Init()
{
    CloseAllDescriptors();
    m_pid = 0;
    m_bCaptureInputOutput = false;
    m_bSendStdOutToFile = false;
    m_bExitValueRecorded = false;
    m_exitValue = -1;
}

bool CVKProcess::SetCommandLine(const CKRString& commandLine)
{
    m_commandLine = commandLine;
    // StartProcess prefers m_arguments over the command line, so old arguments would otherwise
    // hide the new line.
    m_arguments.clear();
    return !m_commandLine.IsEmpty();
}

bool CVKProcess::SetArguments(const CKRStringList& arguments)
{
    m_arguments.clear();
    for (unsigned int i = 1; i <= arguments.GetCount(); ++i) {
        const CKRString* argument = arguments.GetStringAt(i);
        m_arguments.emplace_back(argument != nullptr ? argument->GetSafeStringPtr() : "");
    }
    return !m_arguments.empty();
}

void CVKProcess::SetCaptureInputOutput(bool capture)
{
    m_bCaptureInputOutput = capture;
}

void CVKProcess::SetSendStdOutToFile(bool sendToFile)
{
    m_bSendStdOutToFile = sendToFile;
}

bool CVKProcess::SetStdOutFileName(const CKRString& fileName)
{
    m_stdOutFileName = fileName;
    return !m_stdOutFileName.IsEmpty();
}

bool CVKProcess::AddEnvironmentVar(const CKRString& name, const CKRString& value)
{
    if (name.IsEmpty() || value.IsEmpty())
        return false;
    CKRString entry(name);
    entry.Append("=");
    entry.Append(value);
    return m_environment.AddStringToList(entry);
}

bool CVKProcess::AddCurrentProcessEnvToEnvList()
{
    if (environ == nullptr || environ[0] == nullptr) {
        AddCurrentProcessPathToEnvList();
        return false;
    }
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!m_environment.AddStringToList(CKRString(CKRString::kConstructUTF8, *entry, 0xFFFFFFFF)))
            return false;
    return true;
}

bool CVKProcess::AddCurrentProcessPathToEnvList()
{
    bool all = true;
    // A variable that is not set makes the result false, but the other one is still added.
    for (const char* name : {"PATH", "LD_LIBRARY_PATH"}) {
        const char* value = getenv(name);
        if (value == nullptr) {
            all = false;
            continue;
        }
        std::string entry = std::string(name) + "=" + value;
        if (!m_environment.AddStringToList(CKRString(CKRString::kConstructUTF8, entry.c_str(), 0xFFFFFFFF)))
            all = false;
    }
    return all;
}

bool CVKProcess::CreateHandles()
{
    if (!m_bCaptureInputOutput)
        return true;
    int input[2];
    int output[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
        return false;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, output) != 0) {
        close(input[0]);
        close(input[1]);
        return false;
    }
    // The old descriptors are closed once both new pairs exist, so a failed socketpair leaves the
    // members as they were. If opening the file fails below, the new pairs stay in the members
    // until the next CloseAllDescriptors.
    CloseAllDescriptors();
    m_childInParent = input[0];
    m_childInChild = input[1];
    m_childOutParent = output[0];
    m_childOutChild = output[1];
    if (m_bSendStdOutToFile && !m_stdOutFileName.IsEmpty()) {
        m_stdOutFile = open(m_stdOutFileName.GetSafeStringPtr(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (m_stdOutFile < 0)
            return false;
    }
    return true;
}

bool CVKProcess::Exec()
{
    if (m_bCaptureInputOutput && !CreateHandles())
        return false;
    return StartProcess();
}

bool CVKProcess::StartProcess()
{
    if (m_pid > 0) {
        SetOutputText("Could not start process: Process already running.");
        return false;
    }
    std::vector<std::string> args =
        m_arguments.empty() ? SplitCommandLine(m_commandLine.GetSafeStringPtr()) : m_arguments;
    if (args.size() > kMaxArguments) {
        SetOutputText("Could not start process: Too many arguments.");
        return false;
    }
    // The child's environment is exactly this list and nothing is inherited. A caller that wants
    // PATH and the like must add them first, as system() does.
    std::vector<std::string> env;
    for (unsigned int i = 1; i <= m_environment.GetCount(); ++i)
        if (const CKRString* entry = m_environment.GetStringAt(i))
            env.emplace_back(entry->GetSafeStringPtr());
    std::vector<char*> argv = PointerArray(args);
    std::vector<char*> envp = PointerArray(env);

    // Neither this check nor execve searches PATH, so argv[0] must be a path; a bare name is
    // looked up in the current directory.
    if (access(argv[0], X_OK) != 0) {
        char text[1200];
        snprintf(text, sizeof text, "Could not start process: Could not find executable: %.1024s", argv[0]);
        SetOutputText(text);
        return false;
    }
    int status[2];
    // This pipe tells the parent how the exec went. A successful exec closes the child's write
    // end, so the parent's read returns 0; a failed one sends a single byte first. The parent must
    // close its own write end before reading, or the read would never see the end.
    if (pipe2(status, O_CLOEXEC) != 0) {
        char text[100];
        snprintf(text, sizeof text, "Could not start process: Unable to fork(): %d", errno);
        SetOutputText(text);
        return false;
    }
    // If SIGCHLD were ignored, the system would discard the exit status and waitpid could not
    // return it. The setting is process-wide and replaces a handler installed elsewhere.
    signal(SIGCHLD, SIG_DFL);

    // With capture on but no handles created, the child simply keeps the parent's standard
    // streams; -1 marks a descriptor to leave alone.
    const bool capture = m_bCaptureInputOutput && m_childInChild >= 0;
    const int closeInChild[2] = {capture ? m_childInParent : -1, capture ? m_childOutParent : -1};
    const int stdinFd = capture ? m_childInChild : -1;
    // An open output file takes stdout alone; stderr still goes to the socket and so into the
    // collected output.
    const int stdoutFd = capture ? (m_stdOutFile >= 0 ? m_stdOutFile : m_childOutChild) : -1;
    const int stderrFd = capture ? m_childOutChild : -1;

    const pid_t pid = fork();
    if (pid < 0) {
        char text[100];
        snprintf(text, sizeof text, "Could not start process: Unable to fork(): %d", errno);
        SetOutputText(text);
        close(status[0]);
        close(status[1]);
        return false;
    }
    if (pid == 0)
        RunChild(status[1], status[0], closeInChild, stdinFd, stdoutFd, stderrFd, argv.data(), envp.data());

    setpgid(pid, pid);  // also done by the child; whichever runs first wins
    close(status[1]);
    // The parent keeps just its own ends; the child has its copies since the fork.
    CloseDescriptor(m_childInChild);
    CloseDescriptor(m_childOutChild);
    CloseDescriptor(m_stdOutFile);
    char byte = 0;
    ssize_t got;
    do {
        got = read(status[0], &byte, 1);
    } while (got < 0 && (errno == EINTR || errno == EAGAIN));
    close(status[0]);
    m_pid = pid;
    if (got == 1) {
        // The child only has _exit left to do: wait for it so it leaves no
        // zombie behind.
        int waitStatus = 0;
        while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
        }
        m_pid = 0;
        SetOutputText("Could not start process: Unable to exec().");
        return false;
    }
    m_bExitValueRecorded = false;
    m_exitValue = -1;
    return true;
}

// The 8-bit exit code is read as signed: 3 stays 3, 200 becomes -56 and 255 becomes -1. A result
// of -1 can therefore mean exit code 255, death by signal or an unknown status.
void CVKProcess::RecordExitStatus(int waitStatus)
{
    if (m_bExitValueRecorded)
        return;
    m_bExitValueRecorded = true;
    // A child killed by a signal did not succeed: it reads as -1, never 0.
    m_exitValue = WIFEXITED(waitStatus) ? static_cast<int8_t>(WEXITSTATUS(waitStatus)) : -1;
}

bool CVKProcess::ReapIfEnded()
{
    if (m_pid <= 0)
        return true;
    int waitStatus = 0;
    pid_t result;
    do {
        result = waitpid(m_pid, &waitStatus, WNOHANG);
    } while (result < 0 && errno == EINTR);
    // With WNOHANG, 0 means that the child exists but has not ended yet.
    if (result == 0)
        return false;
    if (result == m_pid)
        RecordExitStatus(waitStatus);
    // result < 0: the system no longer knows the child (reaped elsewhere);
    // waiting on for it would never end, and its exit value stays unknown.
    m_pid = 0;
    return true;
}

bool CVKProcess::IsProcessRunning()
{
    if (m_pid <= 0)
        return false;
    // Draining first lets a child that is blocked on a full socket go on and end. Whatever it
    // writes between this and the reaping stays in the socket until the next
    // CheckAndGetProcessOutput.
    if (m_bCaptureInputOutput)
        CheckAndGetProcessOutput();
    return !ReapIfEnded();
}

// A limit of 0 waits without end. With 2, the child is checked at about 0 and 1 seconds, and false
// is returned after the second sleep without another check. The child is not signalled on a
// timeout; that is up to the caller.
bool CVKProcess::WaitForProcessToComplete(int seconds)
{
    if (m_pid <= 0 || seconds < 0)
        return false;
    int counted = 0;
    for (;;) {
        if (m_bCaptureInputOutput)
            CheckAndGetProcessOutput();
        if (ReapIfEnded())
            break;
        sleep(1);
        if (m_bCaptureInputOutput)
            CheckAndGetProcessOutput();
        ++counted;
        if (seconds != 0 && counted >= seconds)
            return false;
    }
    // The child has ended by now, so this picks up what it wrote after the last drain.
    if (m_bCaptureInputOutput)
        CheckAndGetProcessOutput();
    return true;
}

// Does not block: -1 is also the answer while the child is still running.
int CVKProcess::GetProcessReturnValue()
{
    if (!m_bExitValueRecorded && m_pid > 0)
        ReapIfEnded();
    return m_bExitValueRecorded ? m_exitValue : -1;
}

bool CVKProcess::CheckAndGetProcessOutput()
{
    if (!m_bCaptureInputOutput || m_childOutParent < 0)
        return true;
    int waiting = 0;
    // Asking for the waiting byte count first keeps the read below from blocking. True therefore
    // also covers having nothing to read and does not mean that new output came in.
    if (ioctl(m_childOutParent, FIONREAD, &waiting) != 0)
        return false;
    if (waiting <= 0)
        return true;
    std::string chunk(static_cast<size_t>(waiting), '\0');
    ssize_t got;
    do {
        got = read(m_childOutParent, chunk.data(), chunk.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return false;
    m_rawOutput.append(chunk.data(), static_cast<size_t>(got));
    // The text is rebuilt from all the bytes collected so far, so m_rawOutput and m_output must be
    // changed together, as SetOutputText does.
    m_output = CKRString(m_rawOutput.c_str(), static_cast<unsigned int>(m_rawOutput.size()));
    return true;
}

// A negative pid makes kill reach the whole group, so programs started by the child get the signal
// too unless they moved to another group.
void CVKProcess::SignalGroup(int signalNumber)
{
    if (m_pid <= 0)
        return;
    const pid_t group = getpgid(m_pid);
    if (group <= 0)
        return;
    // Never signal our own group: that would stop this process too.
    if (group == getpgrp())
        kill(m_pid, signalNumber);
    else
        kill(-group, signalNumber);
}

void CVKProcess::TryQuit()
{
    SignalGroup(SIGTERM);
}

void CVKProcess::ForceQuit()
{
    if (m_pid <= 0)
        return;
    SignalGroup(SIGKILL);
    int waitStatus = 0;
    pid_t result;
    do {
        // SIGKILL cannot be caught, so this blocking wait is for the system to end the child; it
        // also keeps a zombie from staying behind.
        result = waitpid(m_pid, &waitStatus, 0);
    } while (result < 0 && errno == EINTR);
    if (result == m_pid)
        RecordExitStatus(waitStatus);
    m_pid = 0;
}

// Runs the program directly, without a shell, so pipes, wildcards and variables are not expanded.
// When time runs out, the child gets SIGTERM, one second to finish, and then SIGKILL; the result
// is -1, as it is for a failed start.
int CVKProcess::system(const CKRString& commandLine, int seconds)
{
    CVKProcess process(commandLine, false, false);
    process.AddCurrentProcessEnvToEnvList();
    if (!process.Exec())
        return -1;
    if (process.WaitForProcessToComplete(seconds))
        return process.GetProcessReturnValue();
    if (!process.IsProcessRunning())
        return -1;
    process.TryQuit();
    sleep(1);
    if (process.IsProcessRunning())
        process.ForceQuit();
    return -1;
}

void CVKProcess::CloseDescriptor(int& fd)
{
    if (fd >= 0)
        close(fd);
    // The reset makes repeated closing harmless; otherwise a second call could close a descriptor
    // that has since been reused.
    fd = -1;
}

void CVKProcess::CloseAllDescriptors()
{
    CloseDescriptor(m_childInParent);
    CloseDescriptor(m_childInChild);
    CloseDescriptor(m_childOutParent);
    CloseDescriptor(m_childOutChild);
    CloseDescriptor(m_stdOutFile);
}

// Replaces output collected earlier, so a start error takes the place of the text of a previous
// run.
void CVKProcess::SetOutputText(const char* text)
{
    m_rawOutput = text;
    m_output = CKRString(text);
}
