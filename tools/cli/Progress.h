// What the tool is waiting for, on standard error while it waits: "tavrin: searching for
// proofers… 3 s", redrawn every second and wiped when the wait ends. Only when standard
// error is a terminal and carries no log lines; otherwise nothing is written.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace cli {

class CProgress {
  public:
    // Turns the lines on or off for the whole run (off: standard error is no terminal, or
    // the library's log lines go there).
    static void Enable(bool enabled);
    // Wipes the line shown now, if any, and shows nothing more (from any thread: the signal
    // thread calls it at Ctrl-C).
    static void Silence();

    // Shows `text` until destroyed; a progress line inside another shows nothing.
    explicit CProgress(std::string text);
    // Shows another text from now on (drawn at once).
    void Update(std::string text);
    ~CProgress();
    CProgress(const CProgress&) = delete;
    CProgress& operator=(const CProgress&) = delete;

  private:
    void Draw();

    struct Drawer {
        std::mutex lock;
        std::condition_variable wake;
        std::string text;  // the line as drawn
        bool changed = false;
        bool stop = false;
        std::thread thread;
    };
    std::unique_ptr<Drawer> m_drawer;  // null when this line shows nothing
};

}  // namespace cli
