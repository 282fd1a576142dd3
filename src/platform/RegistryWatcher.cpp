/*
 * Turns inotify events on a folder, and with m_subtree on the folders below it, into a single
 * SetEvent call. Start opens the descriptors and has Watch place the watches, then hands over to a
 * thread in Run, which polls for inotify events and for cancellation. ReadEvents decides whether a
 * batch of events counts as a change and calls Watch again for folders that appear later.
 * m_folders needs no lock: Start fills it before the thread exists, and from then on the thread
 * alone uses it. The destructor wakes the thread through m_cancel and joins it.
 */
#include "platform/RegistryWatcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/Errors.h"
#include "platform/RegistryFile.h"

namespace plat {

namespace {

// IN_CREATE is there to notice new subfolders. With IN_ONLYDIR and IN_DONT_FOLLOW, adding a watch
// fails if the path has become a file or a symbolic link since it was checked.
constexpr uint32_t kWatchMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// IN_CREATE is left out: a newly created values file counts once its writer closes it, not while
// it may still be empty.
constexpr uint32_t kValuesFileChange = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;

// A real folder (symbolic links are never followed into).
bool IsFolder(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

CRegistryWatcher::CRegistryWatcher(bool subtree, HANDLE event)
    : m_subtree(subtree), m_event(DuplicateHandle(event)) {}

uint32_t CRegistryWatcher::Start(const std::string& directory) {
    if (!m_event.valid())
        return ERROR_INVALID_HANDLE;
    // Non-blocking, so that ReadEvents can read until the queue is empty and return to poll; a
    // blocking read there would leave the thread deaf to m_cancel.
    m_inotify.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!m_inotify.Valid())
        return Win32ErrorFromErrno(errno);
    m_cancel.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!m_cancel.Valid())
        return Win32ErrorFromErrno(errno);
    bool sawValues = false;
    // Values files found now are the starting state, so sawValues is ignored here. Changes made
    // between this call and the thread's first poll wait in the inotify queue.
    if (const uint32_t error = Watch(directory, sawValues, &m_rootWatch))
        return error;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

CRegistryWatcher::~CRegistryWatcher() {
    // Not joinable when Start failed or was not called. A thread that has already fired still has
    // to be joined.
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        // An eventfd write of 1 cannot block or fail short of a counter overflow.
        [[maybe_unused]] const ssize_t n = ::write(m_cancel.Get(), &one, sizeof one);
        m_thread.join();
    }
}

uint32_t CRegistryWatcher::Watch(const std::string& dir, bool& sawValues, int* watch) {
    const int wd = ::inotify_add_watch(m_inotify.Get(), dir.c_str(), kWatchMask);
    if (wd < 0) {
        // A null watch marks a folder below the root, which may disappear between being listed and
        // being watched. For the root the same errno is reported as an error.
        const bool vanished = (errno == ENOENT || errno == ENOTDIR) && watch == nullptr;
        return vanished ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
    }
    if (watch)
        *watch = wd;
    // inotify returns the same descriptor for a folder it already watches, so a folder moved
    // within the subtree gets its new path here.
    m_folders[wd] = dir;
    if (!m_subtree)
        return ERROR_SUCCESS;
    // Listing comes after the watch is placed: a subfolder created earlier is found by the
    // listing, a later one raises an event. Seeing one both ways does no harm.
    std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
    if (!d)
        return (errno == ENOENT || errno == ENOTDIR) ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
    while (const dirent* e = ::readdir(d.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = dir + "/" + name;
        if (name == kRegistryValuesFileName) {
            sawValues = true;
        } else if (IsFolder(path)) {
            if (const uint32_t error = Watch(path, sawValues))
                return error;
        }
    }
    return ERROR_SUCCESS;
}

bool CRegistryWatcher::ReadEvents() {
    alignas(inotify_event) char buffer[16 * 1024];
    bool changed = false;
    while (true) {
        const ssize_t n = ::read(m_inotify.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return changed;
        for (ssize_t pos = 0; pos < n;) {
            inotify_event ev;
            std::memcpy(&ev, buffer + pos, sizeof ev);
            const char* namePtr = buffer + pos + sizeof ev;
            // The kernel pads names with NULs and ev.len includes the padding, so the length is
            // measured. An event without a name has ev.len 0 and gives an empty string.
            const std::string name(namePtr, ::strnlen(namePtr, ev.len));
            pos += static_cast<ssize_t>(sizeof ev + ev.len);

            if (ev.mask & IN_Q_OVERFLOW) {
                changed = true;  // events were lost: assume a change
                continue;
            }
            if (ev.mask & IN_IGNORED) {
                m_folders.erase(ev.wd);
                continue;
            }
            // For lower folders these two events carry no name, so the tests below do not count
            // them as a change.
            if (ev.wd == m_rootWatch && (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
                changed = true;
                continue;
            }
            if (!(ev.mask & IN_ISDIR)) {
                if (name == kRegistryValuesFileName && (ev.mask & kValuesFileChange))
                    changed = true;
                continue;
            }
            const auto folder = m_folders.find(ev.wd);
            if (!m_subtree || folder == m_folders.end() || name.empty())
                continue;
            if (ev.mask & IN_MOVED_FROM) {
                changed = true;  // a subkey left the subtree with its values
            } else if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
                // Watch the new folder at once; values written before the watch was in
                // place are found by looking.
                bool sawValues = false;
                // The path is built before Watch runs, because Watch inserts into m_folders and
                // may invalidate the iterator.
                const std::string path = folder->second + "/" + name;
                if (Watch(path, sawValues) != ERROR_SUCCESS || sawValues)
                    changed = true;
            }
        }
    }
}

void CRegistryWatcher::Run() {
    pollfd fds[2] = {{m_inotify.Get(), POLLIN, 0}, {m_cancel.Get(), POLLIN, 0}};
    while (true) {
        const int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        // Cancellation is tested first, so it wins when both descriptors are ready.
        if (r >= 0 && fds[1].revents != 0)
            return;  // cancelled: the event stays as it is
        // A broken poll cannot tell changes any more: report one rather than lose it.
        if (r < 0 || ((fds[0].revents & POLLIN) && ReadEvents())) {
            SetEvent(m_event.get());
            // Done: the watches are given back now rather than when the key is closed.
            m_inotify.Reset();
            // m_cancel stays open, since the destructor may still write to it.
            m_folders.clear();
            return;
        }
    }
}

}  // namespace plat
