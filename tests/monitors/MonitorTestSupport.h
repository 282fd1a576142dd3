// Shared pieces of the monitor tests: a private settings store with short time-outs, a
// recorder of "proofer changed" calls and capabilities documents.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/TempRegistry.h"
#include "frame/Settings.h"
#include "monitors/FakeController.h"
#include "monitors/ProoferMonitor.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Xml.h"

namespace monitor_test {

inline constexpr const char* kNewerId = "{266A9559-A2EA-4536-938A-AFF87DE6114D}";
inline constexpr const char* kOlderId = "{D6B80FB6-F5BD-4C4C-97A6-B378AA2BA819}";

// A proofer at 127.0.0.1.
inline ProoferAddress LoopbackAddress(std::u16string controller, std::u16string proofer,
                                      bool remote, int index, int uiPort, int port) {
    ProoferAddress address;
    address.sController = std::move(controller);
    address.sProoferPart = std::move(proofer);
    address.sHost = u"127.0.0.1";
    address.nIndex = index;
    address.nUiPort = uiPort;
    address.nDfePort = port;
    address.bRemote = remote;
    return address;
}

class ChangeRecorder {
  public:
    static void Callback(void* in_pArg, const std::u16string& in_sName) {
        auto* self = static_cast<ChangeRecorder*>(in_pArg);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_names.push_back(in_sName);
        self->m_changed.notify_all();
    }
    bool WaitFor(size_t count, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_names.size() >= count; });
    }
    std::vector<std::u16string> Names() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_names;
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::u16string> m_names;
};

class MonitorTest : public ::testing::Test {
  protected:
    static constexpr uint32_t kShortMs = 1000;
    static constexpr uint32_t kLongMs = 3000;

    void SetUp() override {
        plat::XmlInitialize();
        plat::CRegKey key;
        ASSERT_EQ(key.Create(plat::RegHive::LocalMachine, kSettingsKeyPath), plat::ERROR_SUCCESS);
        key.SetDword(u"TAVRINTimeoutShort", kShortMs);
        key.SetDword(u"TAVRINTimeoutLong", kLongMs);
    }

    CProoferMonitorRef Create(std::u16string controller, std::u16string proofer, bool remote,
                              int port) {
        return CProoferMonitor::CreateProoferMonitor(
            LoopbackAddress(std::move(controller), std::move(proofer), remote, 2, 7000, port),
            &ChangeRecorder::Callback, &m_changes);
    }

    // The code of the CException `call` throws (0 when none).
    template <class Call>
    static uint32_t CodeOf(Call&& call) {
        try {
            call();
        } catch (const CException& e) {
            return e.Code();
        }
        return 0;
    }

    tavrin_test::TempRegistry m_registry;
    ChangeRecorder m_changes;
    FakeController m_controller;
};

// The root element of a request body.
inline plat::XmlElement RootOf(const plat::XmlDocument& doc) {
    return doc.Root();
}
inline plat::XmlDocument Parse(const Request& request) {
    return plat::XmlDocument::Parse(request.body);
}
inline std::string Attr(const Request& request, const char16_t* name) {
    const plat::XmlDocument doc = Parse(request);
    return plat::Utf16ToUtf8(doc.Root().AttributeOr(name, u"<none>"));
}

}  // namespace monitor_test
