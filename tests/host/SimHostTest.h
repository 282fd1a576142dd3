// The pieces the host-level tests share: a host that loads the real library against the
// in-process proofer simulator on the test's private network, its proofer callbacks and log,
// the simulator's exchange lines, and the calls the tests make most.
#pragma once

#if __has_include("Simulator.h")

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "BuiltInLab.h"
#include "Simulator.h"
#include "common/LibraryHost.h"
#include "common/LogCapture.h"
#include "common/NetNamespace.h"
#include "frame/Settings.h"
#include "platform/Errors.h"
#include "platform/Kernel.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Xml.h"

namespace host_test {

using namespace std::chrono_literals;
using tavrin_test::LibraryHost;
using tavrin_test::LogCapture;

inline const std::string kContone = "Sim Lab 17/Contone";
inline const std::string kHalftone = "Sim Lab 17/Halftone";
inline const std::string kSolo16 = "Sim Lab 16";
inline const std::string kPhantom = "Harbour Site/Remote Contone";

using Names = std::vector<std::string>;

inline std::u16string W(const std::string& in_sText) {
    return plat::Utf8ToUtf16(in_sText);
}

inline std::string N(const char16_t* in_sText) {
    return in_sText ? plat::Utf16ToUtf8(in_sText) : std::string("<null>");
}

// The host's proofer callbacks: every call in order, awaited by a condition.
class HostCallbacks {
  public:
    struct Call {
        char kind;  // 'c' changed, 'r' removed
        std::string name;
    };

    static void TAVRIN_CALL Changed(void* in_pContext, const char16_t* in_sName) {
        static_cast<HostCallbacks*>(in_pContext)->Add('c', N(in_sName));
    }
    static void TAVRIN_CALL Removed(void* in_pContext, const char16_t* in_sName) {
        static_cast<HostCallbacks*>(in_pContext)->Add('r', N(in_sName));
    }

    // Waits until `count` calls of that kind and name have come.
    bool WaitFor(char in_kind, const std::string& in_sName, size_t in_nCount = 1,
                 std::chrono::milliseconds in_timeout = 30s) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, in_timeout,
                                  [&] { return CountLocked(in_kind, in_sName) >= in_nCount; });
    }
    size_t Count(char in_kind, const std::string& in_sName) {
        std::lock_guard<std::mutex> lock(m_lock);
        return CountLocked(in_kind, in_sName);
    }
    // The names of one kind that begin with a prefix, in order.
    Names Of(char in_kind, const std::string& in_sPrefix = {}) {
        std::lock_guard<std::mutex> lock(m_lock);
        Names names;
        for (const Call& call : m_calls) {
            if (call.kind == in_kind && call.name.rfind(in_sPrefix, 0) == 0)
                names.push_back(call.name);
        }
        return names;
    }

  private:
    void Add(char in_kind, std::string in_sName) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back({in_kind, std::move(in_sName)});
        m_changed.notify_all();
    }
    size_t CountLocked(char in_kind, const std::string& in_sName) const {
        return static_cast<size_t>(
            std::count_if(m_calls.begin(), m_calls.end(),
                          [&](const Call& c) { return c.kind == in_kind && c.name == in_sName; }));
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
};

struct Settings {
    std::map<std::u16string, uint32_t> numbers{
        {u"DebugFlags", 0x3f}, {u"TAVRINTimeoutShort", 2000}, {u"TAVRINTimeoutLong", 5000}};
    std::map<std::u16string, std::u16string> texts;
};

// The simulator's exchange lines (its log), counted and awaited.
class SimLines {
  public:
    void Add(const std::string& in_sLine) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.push_back(in_sLine);
        m_changed.notify_all();
    }
    // The lines that contain a text.
    size_t Count(const std::string& in_sPart) {
        std::lock_guard<std::mutex> lock(m_lock);
        return CountLocked(in_sPart);
    }
    bool WaitFor(const std::string& in_sPart, size_t in_nCount,
                 std::chrono::milliseconds in_timeout = 30s) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, in_timeout,
                                  [&] { return CountLocked(in_sPart) >= in_nCount; });
    }
    std::vector<std::string> All() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }

  private:
    size_t CountLocked(const std::string& in_sPart) const {
        return static_cast<size_t>(std::count_if(
            m_lines.begin(), m_lines.end(),
            [&](const std::string& line) { return line.find(in_sPart) != std::string::npos; }));
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

class SimHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TAVRIN_REQUIRE_PRIVATE_NETWORK();
        plat::XmlInitialize();
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const tavrin_test::LogLine& line : m_log.Lines())
                std::cerr << line.level << " " << line.text << "\n";
            for (const std::string& line : m_simLines.All())
                std::cerr << "sim: " << line << "\n";
        }
        if (m_host) {
            EXPECT_EQ(TAVRIN(*m_host, Shutdown)(), 0u);
            m_host->Unload();
            m_host.reset();
        }
        if (m_sim) {
            m_sim->Stop();
            m_sim.reset();
        }
        plat::JoinLibraryThreads(5000);
    }

    void StartSim(const sim::SimConfig& in_config = sim::BuiltInLab()) {
        m_sim = std::make_unique<sim::Simulator>(in_config);
        m_sim->SetLogSink([this](const std::string& in_sLine) { m_simLines.Add(in_sLine); });
        m_sim->Start();
    }

    // Loads the library with these settings in its private store, with the log captured.
    LibraryHost& Load(const Settings& in_settings = {}) {
        m_host = std::make_unique<LibraryHost>();
        plat::CRegKey key;
        EXPECT_EQ(key.Create(plat::RegHive::LocalMachine, kSettingsKeyPath), plat::ERROR_SUCCESS);
        for (const auto& [name, value] : in_settings.numbers)
            key.SetDword(name, value);
        for (const auto& [name, value] : in_settings.texts)
            key.SetString(name, value);
        EXPECT_EQ(TAVRIN(*m_host, SetLoggingCallback)(&LogCapture::Callback, &m_log), 0u);
        return *m_host;
    }
    LibraryHost& Initialize(const Settings& in_settings = {}) {
        LibraryHost& host = Load(in_settings);
        EXPECT_EQ(TAVRIN(host, Initialize)(), 0u);
        return host;
    }
    void InstallCallbacks() {
        ASSERT_EQ(TAVRIN(*m_host, SetProoferChangedCallback)(&HostCallbacks::Changed, &m_calls),
                  0u);
        ASSERT_EQ(TAVRIN(*m_host, SetProoferRemovedCallback)(&HostCallbacks::Removed, &m_calls),
                  0u);
    }
    // The built-in lab, and the library with discovery on and the callbacks installed; true once
    // the phantom proofer is reported (the controller's CSD service lists it after its first
    // response).
    bool StartDiscovering() {
        StartSim();
        Settings settings;
        settings.numbers[u"DiscoveryDisabled"] = 0;
        Initialize(settings);
        InstallCallbacks();
        return m_calls.WaitFor('c', kPhantom);
    }

    Names List(uint32_t in_nKind) {
        ProoferList* pList = nullptr;
        EXPECT_EQ(TAVRIN(*m_host, GetFilteredProoferList)(in_nKind, &pList), 0u);
        Names names;
        if (!pList)
            return names;
        for (uint32_t i = 0; i < pList->nNames; ++i)
            names.push_back(N(pList->ppNames[i]));
        EXPECT_EQ(TAVRIN(*m_host, ReleaseProoferList)(pList), 0u);
        return names;
    }

    // The code of a failed call (0 on success) and the full message text.
    std::string MessageOf(TAVRIN_RESULT in_result) {
        char16_t buffer[2048] = {};
        EXPECT_EQ(TAVRIN(*m_host, GetErrorMessage)(in_result, buffer, 2048), 0u);
        return plat::Utf16ToUtf8(buffer);
    }

    struct CapabilitiesResult {
        uint32_t code = 0;
        ProoferCapabilities* caps = nullptr;
    };
    CapabilitiesResult Capabilities(const std::string& in_sName) {
        CapabilitiesResult result;
        const std::u16string name = W(in_sName);
        result.code =
            TAVRIN_ERROR_CODE(TAVRIN(*m_host, GetProoferCapabilities)(name.c_str(), &result.caps));
        return result;
    }
    // The full name of the proofer's monitor (API version 3 to 10).
    std::string FullName(const std::string& in_sName) {
        const CapabilitiesResult result = Capabilities(in_sName);
        if (result.code != 0 || !result.caps)
            return "error " + std::to_string(result.code);
        const std::string name = N(result.caps->v3.fullName);
        EXPECT_EQ(TAVRIN(*m_host, ReleaseProoferCapabilities)(result.caps), 0u);
        return name;
    }
    // Checks `in_done` now and after every further changed call of the proofer until it
    // holds; false when no call comes in time.
    template <class Done>
    bool UntilChanged(const std::string& in_sName, Done&& in_done) {
        for (size_t nSeen = m_calls.Count('c', in_sName);; ++nSeen) {
            if (in_done())
                return true;
            if (!m_calls.WaitFor('c', in_sName, nSeen + 1))
                return false;
        }
    }
    // The capabilities' host and media configuration count ("error n" when they fail).
    std::pair<std::string, uint32_t> HostAndMedia(const std::string& in_sName) {
        const CapabilitiesResult result = Capabilities(in_sName);
        if (result.code != 0)
            return {"error " + std::to_string(result.code), 0};
        std::pair<std::string, uint32_t> values{N(result.caps->v3.host),
                                                result.caps->v3.nMediaConfigurations};
        EXPECT_EQ(TAVRIN(*m_host, ReleaseProoferCapabilities)(result.caps), 0u);
        return values;
    }
    uint32_t StartMonitor(const std::string& in_sName) {
        const std::u16string name = W(in_sName);
        return TAVRIN_ERROR_CODE(TAVRIN(*m_host, StartProoferMonitor)(name.c_str()));
    }

    LogCapture m_log;       // outlives the library, which logs while it unloads
    HostCallbacks m_calls;  // outlives the library, which calls it
    SimLines m_simLines;    // outlives the simulator, which writes it
    std::unique_ptr<sim::Simulator> m_sim;
    std::unique_ptr<LibraryHost> m_host;
};

}  // namespace host_test

#endif  // __has_include("Simulator.h")
