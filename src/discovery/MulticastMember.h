// CMulticastMember: the UDP socket of discovery. It joins the discovery group on every adapter
// address, receives on its own socket and sends each datagram through a short-lived socket per
// adapter, so one request leaves once through every adapter.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/WinSockClient.h"

using plat::CFileDescriptor;

class CMulticastMember : public CWinSockClient {
  public:
    // The receive buffer a member's socket asks for.
    static constexpr uint32_t kReceiveBufferBytes = 1u << 20;

    // in_nPort -1: no socket is opened; the member only serves SendTo. Otherwise a UDP socket
    // bound to any local address and in_nPort (0: a port the system chooses), with address
    // reuse unless in_bNoReuse, joined to the group on every adapter address. A failed join or
    // read-back of the bound address goes to the diagnostic output; a socket that could not be
    // opened or bound is not kept (the member then never receives anything). The socket asks
    // for a receive buffer of kReceiveBufferBytes and logs what it was granted (a Warning line
    // when less).
    CMulticastMember(const std::string& in_sGroup, int in_nPort, int in_nTimeToLive,
                     bool in_bNoReuse);
    CMulticastMember(const CMulticastMember&) = delete;
    CMulticastMember& operator=(const CMulticastMember&) = delete;
    ~CMulticastMember() override;

    // Sends the buffer to the destination once through every adapter address (a socket bound
    // to that address, with the member's time-to-live). Send errors are ignored.
    void Send(const void* in_pBuffer, size_t in_nLength) const;
    // Sends the buffer to one address through a socket bound to any local address.
    void SendTo(const sockaddr_in& in_to, const void* in_pBuffer, size_t in_nLength) const;
    // One receive on the member's socket (never blocks); the result of the receive call, -1
    // when the member has no socket.
    ssize_t Receive(void* out_pBuffer, size_t in_nLength, sockaddr_in* out_pFrom) const;

    // The socket, for readiness polling; -1 when there is none.
    int Socket() const { return m_socket.Get(); }
    // The address the socket is bound to (port 0 when it is not bound).
    const sockaddr_in& LocalAddress() const { return m_localAddress; }
    uint16_t LocalPort() const { return ntohs(m_localAddress.sin_port); }
    // The receive buffer the system granted, as it reports it (0 without a socket).
    uint32_t ReceiveBufferBytes() const { return m_nReceiveBufferBytes; }
    // Where Send sends: the group with the bound port (the requested port when binding
    // failed).
    const sockaddr_in& Destination() const { return m_destination; }

  private:
    struct Membership {
        in_addr group;
        in_addr adapter;
    };

    void EnlargeReceiveBuffer();
    void Join(const std::u16string& in_sAdapter);
    void SendFrom(const in_addr& in_from, bool in_bSetInterface, const sockaddr_in& in_to,
                  const void* in_pBuffer, size_t in_nLength) const;

    CFileDescriptor m_socket;
    std::string m_sGroup;
    in_addr m_group{};
    int m_nTimeToLive;
    sockaddr_in m_localAddress{};
    std::vector<Membership> m_memberships;
    sockaddr_in m_destination{};
    uint32_t m_nReceiveBufferBytes = 0;
};
