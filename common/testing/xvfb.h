// A private Xvfb server for one test: started on a free display number, ended by its pid.
#pragma once

#include <sys/types.h>

#include <string>

namespace pekto::testing {

class Xvfb {
public:
    // Starts Xvfb with one screen of the given size; display() is empty on failure.
    explicit Xvfb(int width = 1024, int height = 768, int depth = 24);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool running() const { return !display_.empty(); }
    const std::string& display() const { return display_; }  // such as ":7"
    pid_t pid() const { return pid_; }  // for tests that stop or freeze the display
    // Ends the server now (the display goes away under its clients).
    void end();
    // Ends the server now and holds its display number until this object goes, so that a
    // server started meanwhile beside this test cannot come up on it; false when one did
    // in the moment between.
    bool vanish();

private:
    pid_t pid_ = -1;
    std::string display_;
    int numberHeld_ = -1;  // a socket bound to the display's abstract name
};

}  // namespace pekto::testing
