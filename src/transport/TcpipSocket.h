// CTcpipSocket: the library's client-side TCP stream socket.
//
// Connects to a server given by host name or dotted IPv4 address, sends and receives raw
// buffers with loops that finish partial transfers, applies an optional per-call receive
// time-out and turns every socket failure into an Error line (when errors are logged) and a
// thrown CException whose code names the failing step, parameter 0 the display name.
//
// Threads: one thread may receive while others send (the XML socket serialises its senders)
// and any thread may shut the socket down to end a blocked receive: Shutdown clears the
// connected flag first, then shuts the stream down in both directions, and Receive treats
// the resulting end of stream as a quiet end once the flag is false. The descriptor itself is
// closed only by Close / CloseDescriptor, which the owner calls once no other thread uses
// the socket any more, so its number is never reused under a running receive.
//
// Every instance also carries the folder for XML traffic copies, computed by Connect.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/WinSockClient.h"

class CTcpipSocket : public CWinSockClient {
  public:
    CTcpipSocket();
    CTcpipSocket(const CTcpipSocket&) = delete;
    CTcpipSocket& operator=(const CTcpipSocket&) = delete;
    ~CTcpipSocket() override;

    // Ends an earlier connection (through the virtual Close), computes the traffic folder
    // and the display name, then connects. Throws CException 1004, 1005 or 1006.
    void Connect(const std::u16string& name, const std::u16string& trafficSubfolder,
                 const std::u16string& server, int port, bool logErrors);
    // Shuts the socket down and closes it. Never throws.
    virtual void Close();

    // Clears the connected flag and shuts the stream down in both directions; a receive
    // blocked on another thread ends quietly. The descriptor stays open. Never throws.
    void Shutdown();
    // Closes the descriptor (after Shutdown, once no other thread uses it). Never throws.
    void CloseDescriptor();

    // Sends the whole buffer; returns the length (0 for a length of 0 or less). MSG_NOSIGNAL
    // is always added to the flags. Throws CException 1007.
    int Send(const void* buffer, int length, int flags);
    // Receives up to `length` bytes. timeoutMs applies to each system receive (-1 leaves the
    // socket's receive time-out as it is; 0 means none). Returns fewer bytes than asked for
    // when the time-out expired or when the stream ended after a local Shutdown. Throws
    // CException 1008, 1009, 1010 or 1011.
    int Receive(void* buffer, int length, int flags, int timeoutMs);
    // One system receive of at most `length` bytes, for the one thread that reads the socket,
    // without touching its receive time-out option: waits for the first byte at most
    // timeoutMs (0 or less: as long as it takes). Returns the count, 0 when the time ran out
    // or the stream ended after a local Shutdown. Throws CException 1010 or 1011.
    int ReceiveSome(void* buffer, int length, int timeoutMs);
    // Waits as long as it takes until the stream has bytes, has ended or has failed (the
    // receive after it tells which), without a buffer to receive into. Throws CException
    // 1011 when the wait itself fails.
    void WaitUntilReadable();
    // The same wait for at most timeoutMs; false when the time ran out. A signal may end it
    // early (true).
    bool WaitUntilReadable(int timeoutMs);

    // The IPv4 address of a dotted address or, failing that, the first address a host name
    // resolves to (network byte order). False when both fail.
    static bool GetIpAddress(const std::u16string& server, in_addr* out_pAddress);

    // Re-reads "DebugXml" and "LogDiscovery"; creates the traffic root when "DebugXml"
    // changed to a non-zero value. Called by the first constructor and by the registry
    // monitor; later sockets use the values it keeps.
    static void OnRegistryChange();
    static uint32_t GetDebugXml();
    static uint32_t GetLogDiscovery();

    // The traffic root: the data folder + "/DebugXmlTraffic".
    static std::u16string GetTrafficRoot();
    // The traffic folder for a subfolder text such as "Controller/Proofer": every level
    // ("/" or "\" separates levels) made a safe folder name below the traffic root. Empty
    // when the result cannot be shown to lie below the root.
    static std::u16string MakeTrafficFolder(std::u16string_view subfolder);

    bool IsConnected() const { return m_bConnected.load(); }
    bool IsOpen() const { return m_hSocket.load() >= 0; }
    bool GetLogErrors() const { return m_bLogErrors.load(std::memory_order_relaxed); }
    // name + "(" + server + ":" + port + ")"
    const std::u16string& GetName() const { return m_sName; }
    const std::u16string& GetServer() const { return m_sServer; }
    const std::u16string& GetTrafficFolder() const { return m_sTrafficFolder; }
    // The descriptor (-1 when closed), for socket options and diagnostics.
    int GetHandle() const { return m_hSocket.load(); }

  protected:
    // The display name in double quotes, as the failure lines write it.
    std::u16string QuotedName() const;

  private:
    // Receives until `length` bytes arrived, the socket's receive time-out expired or the
    // stream ended.
    int ReceiveLoop(void* buffer, int length, int flags);
    // Throws for a receive that failed with `err` (errno) or found the stream ended (0)
    // while connected; false when the caller is to try again (a signal interrupted it).
    bool ReceiveFailed(ssize_t result, int err);
    // Waits at most timeoutMs (less than 0: no limit) for the stream to become readable;
    // an interrupted wait returns early. False when the time ran out. Throws CException
    // 1011 when the wait fails.
    bool PollReadable(int timeoutMs);
    // prefix + quoted display name + rest + the error number.
    std::u16string FailureText(std::u16string_view prefix, std::u16string_view rest,
                               uint32_t error) const;

    std::atomic<int> m_hSocket{-1};
    std::u16string m_sTrafficFolder;
    std::u16string m_sName;
    std::u16string m_sServer;
    std::atomic<bool> m_bConnected{false};
    std::atomic<bool> m_bLogErrors{true};
};
