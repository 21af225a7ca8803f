// Runs an external program as a child process: splits a command line into
// arguments (blanks separate, double quotes group), gives the child exactly
// the environment entries added to it, optionally connects its standard
// streams to the parent through socket pairs (standard output optionally to
// a file), starts it as the leader of a process group of its own, collects
// its output while waiting with a limit in seconds, reads its exit value and
// stops the whole group politely or forcibly. The archive storage runs the
// external merge program through it; `system` is the short form.
//
// Implementer's choices: at most 256 arguments (a longer command line is
// refused with its own output text); descriptors that are not open hold -1.
#pragma once

#include "KRString.h"
#include "KRStringList.h"

#include <sys/types.h>

#include <string>
#include <vector>

class CVKProcess
{
public:
    CVKProcess();
    CVKProcess(const CKRString& commandLine, bool captureInputOutput, bool sendStdOutToFile);
    // Collects pending output, closes the descriptors, and reaps a child
    // that has already ended. A child still running is left running.
    virtual ~CVKProcess();

    CVKProcess(const CVKProcess&) = delete;
    CVKProcess& operator=(const CVKProcess&) = delete;

    // Forgets the child, closes the open descriptors, resets both flags and
    // the recorded exit value; command line, environment and output stay.
    void Init();

    bool SetCommandLine(const CKRString& commandLine);  // false when empty (also drops SetArguments)
    // Runs the program with exactly these arguments, the first being the
    // program's path: nothing is split again or unquoted, so a path holding
    // a blank or a '"' arrives unchanged. Used in place of the command line
    // until SetCommandLine; false (nothing kept) for an empty list.
    bool SetArguments(const CKRStringList& arguments);
    void SetCaptureInputOutput(bool capture);
    void SetSendStdOutToFile(bool sendToFile);
    bool SetStdOutFileName(const CKRString& fileName);  // false when empty

    // Adds name=value for the child; false (nothing added) when either is
    // empty.
    bool AddEnvironmentVar(const CKRString& name, const CKRString& value);
    // Adds every entry of this process's environment; without any, adds
    // the path entries instead and returns false.
    bool AddCurrentProcessEnvToEnvList();
    // Adds PATH and LD_LIBRARY_PATH when set; true only when both were.
    bool AddCurrentProcessPathToEnvList();

    // With capture: the two socket pairs and, with send-to-file, the output
    // file (created 0666, not truncated). True without capture.
    bool CreateHandles();
    // CreateHandles when capturing, then StartProcess.
    bool Exec();
    // Starts the child; true when it runs. On failure the output text holds
    // the reason ("Could not start process: ...").
    bool StartProcess();

    // False when there is no child or it has ended (its exit value is then
    // recorded); collects pending output first when capturing.
    bool IsProcessRunning();
    // Waits, polling once a second and collecting output, until the child
    // ends (true) or `seconds` have passed (false; 0 = no limit; the child
    // keeps running). False at once without a child or for negative seconds.
    bool WaitForProcessToComplete(int seconds);
    // The recorded exit value (the exit status as a signed byte, so 255
    // reads as -1); -1 when none is known.
    int GetProcessReturnValue();

    const CKRString& GetProcessOutput() const { return m_output; }
    // With capture, appends the bytes waiting on the output socket to the
    // output text; false when the query or the read failed.
    bool CheckAndGetProcessOutput();

    // SIGTERM to the child's whole process group.
    void TryQuit();
    // SIGKILL to the group, then waits for the child and records its exit.
    void ForceQuit();

    // Runs a command with this process's whole environment and waits up to
    // `seconds` (0 = no limit). Returns the exit value, or -1 when it could
    // not start or had to be stopped (TERM, one second, then KILL).
    static int system(const CKRString& commandLine, int seconds);

private:
    void RecordExitStatus(int waitStatus);
    // Asks for the child's status without waiting. True when it has ended
    // (or is unknown to the system); the exit value is then recorded and
    // the process id forgotten.
    bool ReapIfEnded();
    void CloseDescriptor(int& fd);
    void CloseAllDescriptors();
    void SetOutputText(const char* text);
    void SignalGroup(int signal);

    CKRString m_commandLine;       // program path and arguments
    std::vector<std::string> m_arguments;  // argument vector of SetArguments; empty: split the command line
    CKRStringList m_environment;   // "name=value" entries; the child gets exactly these
    bool m_bCaptureInputOutput;    // connect the child's streams to the parent
    CKRString m_output;            // captured output or the reason of a failed start
    std::string m_rawOutput;       // the captured bytes as they came
    bool m_bSendStdOutToFile;      // with capture, standard output goes to the file
    CKRString m_stdOutFileName;    // the file for the child's standard output
    bool m_bExitValueRecorded;     // the exit value has been read
    int m_exitValue;               // exit status byte as a signed byte; -1 when unknown
    pid_t m_pid;                   // the running child; 0 when none
    int m_childInParent;           // first socket pair, parent end
    int m_childInChild;            // first socket pair, child end (its standard input)
    int m_childOutParent;          // second socket pair, parent end (read by us)
    int m_childOutChild;           // second socket pair, child end (its output and error)
    int m_stdOutFile;              // the opened output file
};
