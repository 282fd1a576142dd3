// One armed change notification of a settings-store key: a small thread that waits on
// inotify watches of the key's folder (and of every folder below it) and sets an event once
// when a value changes.
//
// A change is: the key's values file (".values.reg") written, renamed into place, moved away
// or deleted, in the key's folder or, for a subtree watch, in any folder below; a subkey
// folder moved into or out of the subtree; a subkey folder that appears with values in it;
// the key's own folder deleted or moved. Folders created below after arming are watched as
// they appear. The event is set at most once. Destroying the watcher cancels a notification
// that has not fired (the event is then not set) and waits for its thread.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/FileDescriptor.h"
#include "platform/Kernel.h"

namespace plat {

class CRegistryWatcher {
  public:
    // The event is duplicated, so the caller may close its own handle.
    CRegistryWatcher(bool subtree, HANDLE event);
    ~CRegistryWatcher();
    CRegistryWatcher(const CRegistryWatcher&) = delete;
    CRegistryWatcher& operator=(const CRegistryWatcher&) = delete;

    // Watches `directory` (with a subtree watch, every folder below it too) and starts the
    // thread. Call once. Returns a Windows error number.
    uint32_t Start(const std::string& directory);

  private:
    // Adds a watch on `dir` and, for a subtree watch, on every folder below it; then sets
    // `sawValues` when `dir` or a folder below holds a values file (subtree watch only).
    // Returns a Windows error number; a folder below the key's own one that vanished
    // meanwhile is no error. `watch` (given for the key's own folder) receives its watch.
    uint32_t Watch(const std::string& dir, bool& sawValues, int* watch = nullptr);
    // Reads the pending inotify events; true when one of them is a change.
    bool ReadEvents();
    void Run();

    bool m_subtree;
    CAutoHandle m_event;
    CFileDescriptor m_inotify;
    CFileDescriptor m_cancel;
    int m_rootWatch = -1;
    std::unordered_map<int, std::string> m_folders;  // watch descriptor -> folder
    std::thread m_thread;
};

}  // namespace plat
