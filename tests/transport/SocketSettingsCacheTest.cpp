// New sockets take the socket module's settings as the module keeps them: the settings store
// is read by the first socket and then only when the registry monitor reports a change.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/TempRegistry.h"
#include "frame/Settings.h"
#include "platform/Errors.h"
#include "platform/Registry.h"
#include "transport/TcpipSocket.h"

namespace {

TEST(SocketSettingsCacheTest, NewSocketsDoNotReadTheStore) {
    tavrin_test::TempRegistry registry;
    plat::CRegKey key;
    ASSERT_EQ(key.Create(plat::RegHive::LocalMachine, kSettingsKeyPath), plat::ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(u"LogDiscovery", 1), plat::ERROR_SUCCESS);
    { const CTcpipSocket first; }
    CTcpipSocket::OnRegistryChange();
    EXPECT_EQ(CTcpipSocket::GetLogDiscovery(), 1u);

    // A change the monitor has not reported yet is not seen by new sockets.
    ASSERT_EQ(key.SetDword(u"LogDiscovery", 0), plat::ERROR_SUCCESS);
    for (int i = 0; i < 3; ++i) {
        const CTcpipSocket socket;
        EXPECT_EQ(CTcpipSocket::GetLogDiscovery(), 1u);
    }
    CTcpipSocket::OnRegistryChange();
    EXPECT_EQ(CTcpipSocket::GetLogDiscovery(), 0u);
}

}  // namespace
