// The settings store: a registry of keys and typed values kept in plain files.
//
// Layout: the root directory is $TAVRIN_REGISTRY_ROOT (default /etc/tavrin/registry); the
// local-machine hive is the folder "HKEY_LOCAL_MACHINE" below it; each key is a directory
// whose name is compared without regard to case; a key's values live in the one file
// ".values.reg" inside its directory, written in the syntax of a registry export so that an
// administrator can read and edit it by hand:
//
//     Windows Registry Editor Version 5.00
//
//     [HKEY_LOCAL_MACHINE\Software\Osmor\TAVRIN]
//     "DebugFlags"=dword:0000002f
//     "Workflow"="Calibrated"
//     "Guid"=hex:01,02,03
//     "Other"=hex(7):41,00,00,00
//
// Values keep their type and their raw bytes: a string value's data is its UTF-16LE text
// with the terminating NUL, exactly as written; a value whose bytes do not fit a line of its
// type is written in the hex(N): form, so nothing is lost. Value names are compared without
// regard to case too. A line of a hand-edited file that cannot be read carries no value but is
// kept: every rewrite of the file writes it again as it was, and the warning sink hears of it
// once (see RegistryFile.h for the accepted syntax).
//
// Key paths use "\" or "/" between names; one trailing separator is ignored; an empty path
// names the hive's own key. A path with an empty name (a leading or doubled separator), a
// name "." or "..", a NUL, or a name longer than 255 bytes in UTF-8 is refused with
// ERROR_BADKEY, so no key ever lies outside the root. Symbolic links below the hive are
// not taken as keys.
//
// Writes are serialised between processes and threads by an exclusive flock on the file
// ".lock" in the key's folder and are atomic: the new values file is written to a temporary
// file in the same folder, flushed and renamed over the old one, so a reader sees either
// the old or the new file, never a part. Readers take no lock.
//
// Functions return Windows error numbers (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND for a missing
// key or value, ERROR_ACCESS_DENIED, ERROR_BADKEY, ERROR_INVALID_PARAMETER for a value name
// the file cannot carry, ERROR_INVALID_HANDLE on a closed key). One CRegKey object is used
// by one thread at a time; several objects may name the same key.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Kernel.h"

namespace plat {

inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;
inline constexpr uint32_t REG_QWORD = 11;

enum class RegHive { LocalMachine };

struct RegValue {
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
};

// Told once about every line of a values file that cannot be read (one text naming the file,
// the line number and the line); the library logs it as a warning. Called on the thread that
// reads the file, with no lock of the store held. nullptr: nobody is told.
using RegistryWarningSink = void (*)(std::u16string_view text);
void SetRegistryWarningSink(RegistryWarningSink sink);

// The root directory of the store ($TAVRIN_REGISTRY_ROOT, else /etc/tavrin/registry),
// read each time it is asked for.
std::string RegistryRoot();

// How a value's data is taken, whatever its type. A number: exactly 4 bytes, little-endian.
// A text: UTF-16 up to the first NUL or the end (an odd last byte is dropped), from any data
// that is not empty. Anything else: nullopt.
std::optional<uint32_t> NumberOfRegData(const std::vector<uint8_t>& data);
std::optional<std::u16string> TextOfRegData(const std::vector<uint8_t>& data);

// The values a setting takes (the TAVRIN_SETTING_LIMITS of the public header): a number
// from `lowest` to `highest`; a text that is one of `texts` ("|" between them, compared
// exactly), any text when `texts` is empty. Shared by the library and the tools that write
// the store, so both take and refuse the same values.
struct RegValueLimits {
    uint32_t lowest = 0;
    uint32_t highest = UINT32_MAX;
    std::u16string_view texts;

    bool TakesNumber(uint32_t value) const { return value >= lowest && value <= highest; }
    bool TakesText(std::u16string_view text) const;
    // The texts one by one (empty when any text is taken).
    std::vector<std::u16string_view> Texts() const;
};

// One open key. Closing happens on destruction; a pending change notification of the key
// ends when the key is closed (its event is then not set).
class CRegKey {
  public:
    CRegKey();
    ~CRegKey();
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;
    CRegKey(CRegKey&&) noexcept;
    CRegKey& operator=(CRegKey&&) noexcept;

    // Opens an existing key (names matched without regard to case).
    uint32_t Open(RegHive hive, std::u16string_view path);
    // Opens a key, creating it and its missing parents (and the root and hive folders); an
    // existing folder whose name differs only in case is used rather than a second one.
    uint32_t Create(RegHive hive, std::u16string_view path);
    void Close();
    bool IsOpen() const;

    // Reads one value (name "" is the key's default value).
    uint32_t QueryValue(std::u16string_view name, RegValue& out) const;
    uint32_t SetValue(std::u16string_view name, uint32_t type, const void* data, size_t size);
    uint32_t SetDword(std::u16string_view name, uint32_t value);
    uint32_t SetString(std::u16string_view name, std::u16string_view text);  // REG_SZ with NUL
    uint32_t DeleteValue(std::u16string_view name);

    // Value names in file order; subkey names (as stored) sorted without regard to case.
    // Both empty when the key cannot be read.
    std::vector<std::u16string> ValueNames() const;
    std::vector<std::u16string> SubkeyNames() const;

    // Arms one change notification: `event` is set once when a value of this key or (with
    // watchSubtree) of any key below it is set, deleted or added; a subkey that is moved
    // away or that appears already holding values counts as a change, an empty new subkey
    // does not. Keys created below after arming are watched too. Each call arms a new
    // notification (one small watcher thread and one inotify instance until it fires or is
    // cancelled); the previous one of this object, if still pending, is cancelled. Closing
    // or destroying the key cancels a pending notification without setting the event. The
    // event handle is duplicated: the caller may close its own handle at any time.
    uint32_t NotifyChange(bool watchSubtree, HANDLE event);

    // The directory of the key (for diagnostics and tests).
    const std::string& Directory() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace plat
