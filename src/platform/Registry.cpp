/*
 * Keeps a registry as a tree of folders: a key is a folder below a root, and its values lie in one
 * text file inside it. Opening or creating a key resolves its path to a folder once, and later
 * calls work on that folder. Reads parse the values file afresh and take no lock. A change takes
 * the key's lock, rereads the file, edits the entries in memory and renames a new file over the
 * old one, so a reader meets either the old or the new file whole.
 */
#include "platform/Registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/NoDestructor.h"
#include "platform/RegistryFile.h"
#include "platform/RegistryWatcher.h"
#include "platform/Text.h"

namespace plat {

namespace {

constexpr const char* kDefaultRoot = "/etc/tavrin/registry";
constexpr std::u16string_view kLocalMachine = u"HKEY_LOCAL_MACHINE";
constexpr const char* kLockFileName = ".lock";
constexpr size_t kMaxKeyNameBytes = 255;
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

// lstat does not follow symbolic links, so a link to a folder below the root is not taken for a
// key.
bool IsFolder(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Splits a key path into its names, refusing every name that could leave the key's folder
// or that a folder name cannot carry.
uint32_t SplitKeyPath(std::u16string_view path, std::vector<std::u16string>& names) {
    names.clear();
    if (path.empty())
        return ERROR_SUCCESS;
    // One trailing separator is tolerated: "Software\App\" gives Software and App. A doubled
    // separator or a lone one leaves an empty name, which the loop refuses.
    if (path.back() == u'\\' || path.back() == u'/')
        path.remove_suffix(1);
    while (true) {
        const size_t sep = path.find_first_of(u"\\/");
        std::u16string name(path.substr(0, sep));
        // A name must survive the conversion to UTF-8 and back, else its folder would read back
        // under another name. The length limit counts UTF-8 bytes, not UTF-16 units.
        if (name.empty() || name == u"." || name == u".." ||
            name.find(u'\0') != std::u16string::npos ||
            Utf16ToUtf8(name).size() > kMaxKeyNameBytes || Utf8ToUtf16(Utf16ToUtf8(name)) != name)
            return ERROR_BADKEY;
        names.push_back(std::move(name));
        if (sep == std::u16string_view::npos)
            return ERROR_SUCCESS;
        path.remove_prefix(sep + 1);
    }
}

// The folder below `dir` whose name equals `name` without regard to case (an exact match
// first, else the first in byte order); false when there is none.
bool FindSubfolder(const std::string& dir, std::u16string_view name, std::string& actual) {
    std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
    if (!d)
        return false;
    bool found = false;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string candidate = e->d_name;
        if (candidate == "." || candidate == ".." || !EqualsNoCase(Utf8ToUtf16(candidate), name) ||
            !IsFolder(dir + "/" + candidate))
            continue;
        if (Utf8ToUtf16(candidate) == name) {
            actual = candidate;
            return true;
        }
        // readdir gives no fixed order, so the smallest name is kept: for "app" with folders "App"
        // and "APP" the result is "APP".
        if (!found || candidate < actual)
            actual = candidate;
        found = true;
    }
    return found;
}

uint32_t ReadWholeFile(int fd, std::string& out) {
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Win32ErrorFromErrno(errno);
        if (n == 0)
            return ERROR_SUCCESS;
        out.append(buffer, static_cast<size_t>(n));
    }
}

uint32_t WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Win32ErrorFromErrno(errno);
        done += static_cast<size_t>(n);
    }
    return ERROR_SUCCESS;
}

std::string ValuesFilePath(const std::string& dir) {
    return dir + "/" + kRegistryValuesFileName;
}

std::atomic<RegistryWarningSink> s_warningSink{nullptr};

// The lines already reported (by file and text), so that each is named once.
struct CReportedLines {
    std::mutex lock;
    std::set<std::string> lines;
};

CReportedLines& ReportedLines() {
    static NoDestructor<CReportedLines> s_reported;
    return *s_reported;
}

// At most this many distinct lines are reported: a file edited by hand without end cannot
// make the set grow without bound.
constexpr size_t kMaxReportedLines = 1024;

void ReportUnreadableLines(const std::string& path, const std::vector<RegKeptLine>& kept) {
    const RegistryWarningSink sink = s_warningSink.load();
    if (!sink)
        return;
    for (const RegKeptLine& line : kept) {
        if (!line.unreadable)
            continue;
        {
            // The lock covers just the set and is dropped before the sink runs, so a slow sink
            // holds up no other thread here and one that reads the registry again cannot deadlock
            // on it. The key joins path and text with a NUL, which no path can contain, and leaves
            // out the line number: a line that moves is not reported again.
            CReportedLines& reported = ReportedLines();
            std::lock_guard<std::mutex> guard(reported.lock);
            if (reported.lines.size() >= kMaxReportedLines ||
                !reported.lines.insert(path + '\0' + line.text).second)
                continue;
        }
        std::string shown = line.text;
        if (!shown.empty() && shown.back() == '\r')
            shown.pop_back();
        sink(u"Settings file " + Utf8ToUtf16(path) + u": line " +
             Utf8ToUtf16(std::to_string(line.lineNumber)) +
             u" cannot be read; it is kept as it is: " + Utf8ToUtf16(shown));
    }
}

uint32_t ReadValuesFile(const std::string& dir, RegFile& file) {
    file = RegFile();
    const std::string path = ValuesFilePath(dir);
    CFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        // A missing file in an existing folder is a key without values; a missing folder means the
        // key itself is gone.
        if (errno == ENOENT)
            return IsFolder(dir) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;  // no values yet
        return Win32ErrorFromErrno(errno);
    }
    std::string text;
    if (const uint32_t error = ReadWholeFile(fd.Get(), text))
        return error;
    file = ReadRegistryFile(text);
    ReportUnreadableLines(path, file.kept);
    return ERROR_SUCCESS;
}

// For readers only: the kept lines are dropped here, so writing these entries back would lose
// them.
uint32_t ReadEntries(const std::string& dir, std::vector<RegEntry>& entries) {
    RegFile file;
    const uint32_t error = ReadValuesFile(dir, file);
    entries = std::move(file.entries);
    return error;
}

// Writes the values file (with its kept lines) through a temporary file renamed over the old
// one.
uint32_t WriteValuesFile(const std::string& dir, std::u16string_view section, const RegFile& file) {
    const std::string path = ValuesFilePath(dir);
    std::string temp = path + ".XXXXXX";
    CFileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.Valid())
        return Win32ErrorFromErrno(errno);
    struct stat old;
    // mkostemp creates the file for its owner alone; the old file's permissions are carried over,
    // or 0644 is given to a first file, so that other readers keep their access.
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : kFileMode;
    uint32_t error = WriteAll(fd.Get(), FormatRegistryFile(section, file.entries, file.kept));
    if (!error && ::fchmod(fd.Get(), mode) != 0)
        error = Win32ErrorFromErrno(errno);
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an empty or partial file.
    if (!error && ::fsync(fd.Get()) != 0)
        error = Win32ErrorFromErrno(errno);
    // A failing close may still report a lost write: it is checked, and never repeated.
    if (::close(fd.Release()) != 0 && !error)
        error = Win32ErrorFromErrno(errno);
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0)
        error = Win32ErrorFromErrno(errno);
    if (error)
        ::unlink(temp.c_str());
    return error;
}

// Holds the key's write lock (an exclusive flock on its lock file) for its scope.
class CWriteLock {
  public:
    uint32_t Acquire(const std::string& dir) {
        // The lock lies in a file of its own: the values file is replaced at each write, so a lock
        // on it would stay with the old file while the next writer locked the new one.
        const std::string path = dir + "/" + kLockFileName;
        // O_CLOEXEC also keeps a started program from holding the lock on through an inherited
        // descriptor. Each call opens the file anew, so flock shuts out other threads of this
        // process as well.
        m_fd.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode));
        if (!m_fd.Valid())
            return Win32ErrorFromErrno(errno);
        while (::flock(m_fd.Get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                return Win32ErrorFromErrno(errno);
        }
        return ERROR_SUCCESS;
    }

  private:
    CFileDescriptor m_fd;  // closing it releases the lock
};

// The entry of a name: an exact match first, else one that differs only in case.
template <class Entries>
auto FindEntry(Entries& entries, std::u16string_view name) -> decltype(entries.begin()) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const RegEntry& e) { return e.name == name; });
    if (it == entries.end()) {
        it = std::find_if(entries.begin(), entries.end(),
                          [&](const RegEntry& e) { return EqualsNoCase(e.name, name); });
    }
    return it;
}

}  // namespace

void SetRegistryWarningSink(RegistryWarningSink sink) {
    s_warningSink.store(sink);
}

// The environment is read at each call, so a change affects keys opened later, while an open key
// keeps its folder.
std::string RegistryRoot() {
    const char* root = std::getenv("TAVRIN_REGISTRY_ROOT");
    return (root && *root) ? std::string(root) : std::string(kDefaultRoot);
}

std::optional<uint32_t> NumberOfRegData(const std::vector<uint8_t>& data) {
    if (data.size() != 4)
        return std::nullopt;
    // The bytes are little-endian: 02 01 00 00 gives 0x0102 = 258. The highest byte is widened to
    // unsigned first, so that 0x80 or more is not shifted into the sign bit of an int.
    return data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
}

// Splits at the bars; the views point into the storage behind texts and must not outlive it.
// "a||b" gives a, an empty text and b, while "a|" gives a alone, as the loop ends once nothing is
// left.
std::vector<std::u16string_view> RegValueLimits::Texts() const {
    std::vector<std::u16string_view> out;
    std::u16string_view rest = texts;
    while (!rest.empty()) {
        const size_t bar = rest.find(u'|');
        out.push_back(rest.substr(0, bar));
        rest = bar == std::u16string_view::npos ? std::u16string_view() : rest.substr(bar + 1);
    }
    return out;
}

bool RegValueLimits::TakesText(std::u16string_view text) const {
    if (texts.empty())
        return true;
    const std::vector<std::u16string_view> allowed = Texts();
    return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

// Reads little-endian UTF-16 up to the first NUL or the end, so data without a terminator works as
// well. 41 00 42 00 00 00 gives "AB"; an odd last byte is ignored, so a single byte gives an empty
// text, not nullopt.
std::optional<std::u16string> TextOfRegData(const std::vector<uint8_t>& data) {
    if (data.empty())
        return std::nullopt;
    std::u16string text;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const auto c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

struct CRegKey::Impl {
    std::string dir;
    std::u16string section;  // "HKEY_LOCAL_MACHINE\Software\..." as stored
    std::unique_ptr<CRegistryWatcher> watcher;

    uint32_t Resolve(std::u16string_view path, bool create);
    uint32_t Modify(const std::function<uint32_t(std::vector<RegEntry>&)>& change);
};

// Walks from the root one name at a time and takes each folder's name as it stands on disk, so
// "software\app" over the folders Software and App gives the section
// "HKEY_LOCAL_MACHINE\Software\App". dir and section change only at the end, when every step has
// succeeded; folders created before a failure stay.
uint32_t CRegKey::Impl::Resolve(std::u16string_view path, bool create) {
    std::vector<std::u16string> names;
    if (const uint32_t error = SplitKeyPath(path, names))
        return error;
    names.insert(names.begin(), std::u16string(kLocalMachine));

    std::string current = RegistryRoot();
    if (create) {
        // The root itself may be missing on a fresh system: create it and its parents.
        for (size_t pos = 1; pos <= current.size(); ++pos) {
            // For /etc/tavrin/registry the prefixes are /etc, /etc/tavrin and the whole path;
            // starting at 1 skips the empty prefix before the first slash.
            if (pos != current.size() && current[pos] != '/')
                continue;
            const std::string prefix = current.substr(0, pos);
            if (::mkdir(prefix.c_str(), kFolderMode) != 0 && errno != EEXIST)
                return Win32ErrorFromErrno(errno);
        }
    }
    struct stat st;  // the root may be a symbolic link to the store
    if (::stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ERROR_FILE_NOT_FOUND;

    std::u16string stored;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string actual;
        if (!FindSubfolder(current, names[i], actual)) {
            if (!create)
                return ERROR_FILE_NOT_FOUND;
            const std::string wanted = Utf16ToUtf8(names[i]);
            // Another process may create the folder between the search and mkdir; EEXIST therefore
            // leads to a second search before it counts as an error.
            if (::mkdir((current + "/" + wanted).c_str(), kFolderMode) == 0) {
                actual = wanted;
            } else if (errno != EEXIST) {
                return Win32ErrorFromErrno(errno);
            } else if (!FindSubfolder(current, names[i], actual)) {
                return ERROR_BADKEY;  // a file of that name is in the way
            }
        }
        current += "/" + actual;
        if (i == 0) {
            stored = kLocalMachine;
        } else {
            stored += u'\\';
            stored += Utf8ToUtf16(actual);
        }
    }
    dir = std::move(current);
    section = std::move(stored);
    return ERROR_SUCCESS;
}

// The lock is taken before the read, so that no other writer's change between read and write is
// lost, and is held until the function returns. If change fails, nothing is written. change must
// not modify the same key, since the second lock would wait for the first for ever.
uint32_t CRegKey::Impl::Modify(const std::function<uint32_t(std::vector<RegEntry>&)>& change) {
    CWriteLock lock;
    if (const uint32_t error = lock.Acquire(dir))
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND
                                                                              : error;
    // Lines it cannot read are written back as they were.
    RegFile file;
    if (const uint32_t error = ReadValuesFile(dir, file))
        return error;
    if (const uint32_t error = change(file.entries))
        return error;
    return WriteValuesFile(dir, section, file);
}

CRegKey::CRegKey() = default;
CRegKey::~CRegKey() = default;
CRegKey::CRegKey(CRegKey&&) noexcept = default;
CRegKey& CRegKey::operator=(CRegKey&&) noexcept = default;

// The hive is not looked at: paths are resolved below HKEY_LOCAL_MACHINE. The old key is closed
// first, so a failure leaves the object closed.
uint32_t CRegKey::Open(RegHive, std::u16string_view path) {
    Close();
    auto impl = std::make_unique<Impl>();
    if (const uint32_t error = impl->Resolve(path, false))
        return error;
    m_impl = std::move(impl);
    return ERROR_SUCCESS;
}

uint32_t CRegKey::Create(RegHive, std::u16string_view path) {
    Close();
    auto impl = std::make_unique<Impl>();
    if (const uint32_t error = impl->Resolve(path, true))
        return error;
    m_impl = std::move(impl);
    return ERROR_SUCCESS;
}

void CRegKey::Close() {
    m_impl.reset();
}

bool CRegKey::IsOpen() const {
    return m_impl != nullptr;
}

uint32_t CRegKey::QueryValue(std::u16string_view name, RegValue& out) const {
    if (!m_impl)
        return ERROR_INVALID_HANDLE;
    std::vector<RegEntry> entries;
    if (const uint32_t error = ReadEntries(m_impl->dir, entries))
        return error;
    const auto it = FindEntry(entries, name);
    if (it == entries.end())
        return ERROR_FILE_NOT_FOUND;
    out = std::move(it->value);
    return ERROR_SUCCESS;
}

uint32_t CRegKey::SetValue(std::u16string_view name, uint32_t type, const void* data, size_t size) {
    if (!m_impl)
        return ERROR_INVALID_HANDLE;
    if (!IsStorableValueName(name) || (data == nullptr && size != 0))
        return ERROR_INVALID_PARAMETER;
    RegValue value;
    value.type = type;
    const auto* bytes = static_cast<const uint8_t*>(data);
    value.data.assign(bytes, bytes + size);
    return m_impl->Modify([&](std::vector<RegEntry>& entries) {
        const auto it = FindEntry(entries, name);
        if (it != entries.end())
            it->value = std::move(value);  // the stored name keeps its letter case
        else
            entries.push_back(RegEntry{std::u16string(name), std::move(value)});
        return ERROR_SUCCESS;
    });
}

// Stores the number lowest byte first, the order NumberOfRegData reads.
uint32_t CRegKey::SetDword(std::u16string_view name, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return SetValue(name, REG_DWORD, bytes, sizeof bytes);
}

uint32_t CRegKey::SetString(std::u16string_view name, std::u16string_view text) {
    const auto bytes = StringValueData(text);
    return SetValue(name, REG_SZ, bytes.data(), bytes.size());
}

uint32_t CRegKey::DeleteValue(std::u16string_view name) {
    if (!m_impl)
        return ERROR_INVALID_HANDLE;
    return m_impl->Modify([&](std::vector<RegEntry>& entries) {
        const auto it = FindEntry(entries, name);
        // The error makes Modify return before it writes, so the values file stays untouched.
        if (it == entries.end())
            return ERROR_FILE_NOT_FOUND;
        entries.erase(it);
        return ERROR_SUCCESS;
    });
}

// A closed key and a failed read both give an empty list, just like a key without values.
std::vector<std::u16string> CRegKey::ValueNames() const {
    std::vector<std::u16string> names;
    std::vector<RegEntry> entries;
    if (!m_impl || ReadEntries(m_impl->dir, entries) != ERROR_SUCCESS)
        return names;
    for (auto& e : entries)
        names.push_back(std::move(e.name));
    return names;
}

std::vector<std::u16string> CRegKey::SubkeyNames() const {
    std::vector<std::u16string> names;
    if (!m_impl)
        return names;
    std::unique_ptr<DIR, DirCloser> d(::opendir(m_impl->dir.c_str()));
    if (!d)
        return names;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && IsFolder(m_impl->dir + "/" + name))
            names.push_back(Utf8ToUtf16(name));
    }
    // Only ASCII letters are folded, so "app" comes before "Beta" although "B" has the lower code;
    // a name that begins another comes first.
    std::sort(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
        const size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            const auto fa = (a[i] >= u'A' && a[i] <= u'Z') ? a[i] + 32 : a[i];
            const auto fb = (b[i] >= u'A' && b[i] <= u'Z') ? b[i] + 32 : b[i];
            if (fa != fb)
                return fa < fb;
        }
        return a.size() < b.size();
    });
    return names;
}

uint32_t CRegKey::NotifyChange(bool watchSubtree, HANDLE event) {
    if (!m_impl)
        return ERROR_INVALID_HANDLE;
    // The old watcher ends before the new one starts, so a failed Start leaves the key without a
    // watch.
    m_impl->watcher.reset();
    auto watcher = std::make_unique<CRegistryWatcher>(watchSubtree, event);
    if (const uint32_t error = watcher->Start(m_impl->dir))
        return error;
    m_impl->watcher = std::move(watcher);
    return ERROR_SUCCESS;
}

const std::string& CRegKey::Directory() const {
    // A reference is returned, so a closed key needs a string that outlives the call; a reference
    // to dir ends with Close or a reopening.
    static const std::string kNone;
    return m_impl ? m_impl->dir : kNone;
}

}  // namespace plat
