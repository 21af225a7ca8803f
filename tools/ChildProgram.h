// A run of a built program as a child process with a chosen environment,
// collecting its standard output: the analyzer tests and the cache
// scenario harness (CacheScenario.h) run qscmanalyzeutil this way.
// Header-only.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

struct ProgramRun
{
    int exitCode = -1;
    std::string output;  // standard output
};

// Runs `program` with `arguments` in `workingDirectory`, with the current
// environment less the variables named in `drop`, and collects its
// standard output. With `runAsUser` (>= 0) and root rights, the program
// runs as that user (and its group of the same number). A program still
// running after a minute is ended (exit code -1): a hang fails the test
// instead of the suite.
inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& workingDirectory, const std::vector<std::string>& drop = {},
                             int runAsUser = -1)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        bool dropped = false;
        for (const std::string& name : drop)
            if (entry.compare(0, name.size() + 1, name + "=") == 0)
                dropped = true;
        if (!dropped)
            environment.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    ProgramRun run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return run;
    pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (chdir(workingDirectory.c_str()) != 0)
            _exit(127);
        if (runAsUser >= 0 && geteuid() == 0 &&
            (setgid(static_cast<gid_t>(runAsUser)) != 0 || setuid(static_cast<uid_t>(runAsUser)) != 0))
            _exit(127);
        alarm(60);  // survives execve
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(pipeFds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}
