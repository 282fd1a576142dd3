/*
 * Draws one status line on standard error from a thread of its own and wipes it when the wait is
 * over. Each shown line has a Drawer whose lock guards the text and the two flags; Update and the
 * destructor change them there and wake the thread. The terminal lock covers the writes and
 * s_shown, and Draw takes it inside the drawer's lock, so code holding it must not reach for a
 * drawer's lock.
 */
#include "Progress.h"

#include <unistd.h>

#include <atomic>
#include <chrono>

namespace cli {
namespace {

std::atomic<bool> s_enabled{false};
std::atomic<bool> s_active{false};  // a progress line is alive

// Keeps the writes of the drawing thread and of Silence apart; guards s_shown.
std::mutex s_terminalLock;
bool s_shown = false;

void WriteLocked(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

void WipeLocked() {
    if (s_shown)
        WriteLocked("\r\033[K");
    s_shown = false;
}

}  // namespace

void CProgress::Enable(bool enabled) {
    s_enabled = enabled;
}

void CProgress::Silence() {
    std::lock_guard<std::mutex> guard(s_terminalLock);
    s_enabled = false;
    WipeLocked();
}

CProgress::CProgress(std::string text) {
    // Tested in this order, a disabled line leaves s_active alone; the exchange lets just one line
    // at a time claim the terminal.
    if (!s_enabled || s_active.exchange(true))
        return;
    m_drawer = std::make_unique<Drawer>();
    m_drawer->text = "\rtavrin: " + text + "\u2026";
    m_drawer->thread = std::thread(&CProgress::Draw, this);
}

void CProgress::Update(std::string text) {
    if (!m_drawer)
        return;
    {
        std::lock_guard<std::mutex> guard(m_drawer->lock);
        m_drawer->text = "\rtavrin: " + text + "\u2026";
        m_drawer->changed = true;
    }
    m_drawer->wake.notify_all();
}

CProgress::~CProgress() {
    if (!m_drawer)
        return;
    {
        std::lock_guard<std::mutex> guard(m_drawer->lock);
        m_drawer->stop = true;
    }
    m_drawer->wake.notify_all();
    m_drawer->thread.join();
    {
        std::lock_guard<std::mutex> guard(s_terminalLock);
        // Wiped after the join, since the thread could otherwise draw the line again.
        WipeLocked();
    }
    s_active = false;
}

void CProgress::Draw() {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> wait(m_drawer->lock);
    while (!m_drawer->stop) {
        const std::string& text = m_drawer->text;
        m_drawer->changed = false;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        {
            std::lock_guard<std::mutex> guard(s_terminalLock);
            // Silence clears the flag under this same lock, so nothing is drawn after its wipe.
            if (!s_enabled)
                break;
            WriteLocked(text + (seconds > 0 ? " " + std::to_string(seconds) + " s" : "") +
                        "\033[K");
            s_shown = true;
        }
        m_drawer->wake.wait_for(wait, std::chrono::seconds(1),
                                [this] { return m_drawer->stop || m_drawer->changed; });
    }
}

}  // namespace cli
