// A helper program started by a test (the host under test, xclip, xdotool), with
// its own environment, ended by its pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace pekto::testing {

class ChildProcess {
public:
    // argv[0] is looked up in PATH when it has no slash. env entries are added to
    // (or replace those of) the test's own environment. Standard input is a pipe,
    // standard output another (read with readLine), standard error goes to stderr
    // unless quiet.
    ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env = {}, bool quiet = false);
    ~ChildProcess();  // SIGTERM, then wait
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // One line of standard output without its end, or false at end of output or timeout.
    bool readLine(std::string& line, std::chrono::milliseconds timeout);
    // Everything until the end of output (or the timeout), byte for byte.
    std::string readToEnd(std::chrono::milliseconds timeout);
    void closeInput();
    void writeInput(const std::string& data);
    // Waits for the exit; the exit status, or -1 when it did not end in time.
    int wait(std::chrono::milliseconds timeout);
    void terminate();

private:
    // One read of standard output into buffered_ (or its end noted); false when the deadline passed first.
    bool readMore(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
    bool exited_ = false;
    int status_ = -1;
};

// Runs a program to its end and returns its standard output (at most a few MB).
std::string runForOutput(std::vector<std::string> argv, std::map<std::string, std::string> env,
                         std::chrono::milliseconds timeout, int* exitStatus = nullptr);

}  // namespace pekto::testing
