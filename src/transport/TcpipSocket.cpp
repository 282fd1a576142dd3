/*
 * Opens a blocking IPv4 TCP stream, moves raw bytes through it in loops that cope with partial
 * transfers and signals, and turns socket failures into a log line plus an exception. Connect
 * resolves the server and raises the connected flag last; Send, Receive and ReceiveSome then work
 * on the descriptor held in an atomic member. The receiving methods pass a failed or empty system
 * call to ReceiveFailed, which uses the connected flag to tell a lost peer from a local Shutdown.
 * Two process-wide settings, kept current by a registry handler, steer logging and the folder for
 * traffic copies.
 */
#include "transport/TcpipSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <vector>

#include "frame/Exception.h"
#include "frame/Logging.h"
#include "frame/Settings.h"
#include "platform/Errors.h"
#include "platform/Module.h"
#include "platform/Text.h"
#include "support/FileUtilities.h"

namespace {

// The socket module's settings, refreshed by OnRegistryChange.
std::atomic<uint32_t> s_nDebugXml{0};
// The rank of its change handler: below the modules above the transport layer, which may
// rely on its settings.
constexpr int kRegistryChangeRank = 1;
// Non-zero turns on error logging for each connection, even when the caller of Connect asked for
// none.
std::atomic<uint32_t> s_nLogDiscovery{0};

// At most this many bytes per system receive call.
constexpr int kMaxReceiveChunk = 65536;
// Longest folder name made from one level of a traffic subfolder (UTF-16 units).
constexpr size_t kMaxTrafficLevelLength = 64;
// Longest traffic folder (UTF-8 bytes), leaving room for the file names below it.
constexpr size_t kMaxTrafficFolderBytes = 4000;

// Control characters are included, so a NUL inside a level is replaced too and cannot cut the path
// short when it reaches a system call as a C string.
bool IsReservedInFolderName(char16_t c) {
    if (c < 0x20 || c == 0x7F)
        return true;
    switch (c) {
        case u'/':
        case u'\\':
        case u'<':
        case u'>':
        case u':':
        case u'"':
        case u'|':
        case u'?':
        case u'*':
            return true;
        default:
            return false;
    }
}

// One level of a traffic subfolder as a folder name that names nothing but itself.
std::u16string SafeFolderName(std::u16string_view level) {
    // The cut counts UTF-16 units, so a character stored as two units may straddle position 64;
    // the check below then drops its first half and leaves 63 units.
    std::u16string name(level.substr(0, kMaxTrafficLevelLength));
    // Never keep half of a surrogate pair at the cut.
    if (level.size() > kMaxTrafficLevelLength && !name.empty() && name.back() >= 0xD800 &&
        name.back() <= 0xDBFF)
        name.pop_back();
    // Replacing instead of deleting keeps the length and keeps a level from vanishing: "a:b"
    // becomes "a_b".
    for (char16_t& c : name)
        if (IsReservedInFolderName(c))
            c = u'_';
    // An empty level would collapse into its parent and the dot names would stay in or climb out
    // of it, so each becomes a real folder name: "../x" ends up as "_/x", and "a//b" as "a/_/b".
    if (name.empty() || name == u"." || name == u"..")
        name = u"_";
    return name;
}

// True when `path` is `root` followed by one or more plain folder names.
bool IsBelowRoot(std::u16string_view root, std::u16string_view path) {
    // The slash after the root must be there, otherwise a sibling such as "<root>2/x" would pass
    // on the shared prefix alone. The size test also guarantees at least one character behind that
    // slash and makes the index valid.
    if (path.size() <= root.size() + 1 || path.substr(0, root.size()) != root ||
        path[root.size()] != u'/')
        return false;
    // Walks the rest level by level; one empty, dot or NUL-bearing level rejects the whole path. A
    // trailing slash leaves an empty last level and so fails as well.
    std::u16string_view rest = path.substr(root.size() + 1);
    while (true) {
        const size_t end = rest.find(u'/');
        const std::u16string_view level = rest.substr(0, end);
        if (level.empty() || level == u"." || level == u".." ||
            level.find(u'\0') != std::u16string_view::npos)
            return false;
        if (end == std::u16string_view::npos)
            return true;
        rest.remove_prefix(end + 1);
    }
}

// Splits the time because tv_usec holds only the part below one second: 1500 ms becomes 1 s and
// 500000 µs. An input of 0 gives an all-zero value, which SO_RCVTIMEO takes as "no time-out".
timeval ToTimeval(int milliseconds) {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
    return tv;
}

// Reads errno, so it has to be called before another system call can overwrite the reason of the
// failure.
uint32_t LastSocketError() {
    return plat::WsaErrorFromErrno(errno);
}

// connect(), finished when a signal of the host interrupts it: the connection goes on in the
// background and its outcome is waited for. False with errno set on failure.
bool ConnectSocket(int s, const sockaddr_in& remote) {
    if (::connect(s, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0)
        return true;
    // Only an interrupted call leaves a connection attempt under way; any other error is final,
    // and errno still holds it for the caller.
    if (errno != EINTR)
        return false;
    while (true) {
        // The socket becomes writable when the attempt has finished, whether it succeeded or
        // failed, so the outcome has to be asked for separately below.
        pollfd writable{s, POLLOUT, 0};
        const int polled = ::poll(&writable, 1, -1);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled < 0)
            return false;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return false;
        // SO_ERROR delivers the outcome as a value and not through errno. Copying it there lets
        // the caller report it with LastSocketError just like a direct connect failure.
        errno = error;
        return error == 0;
    }
}

}  // namespace

CTcpipSocket::CTcpipSocket() : CWinSockClient(2, 0) {
    // The first socket reads the module's settings; from then on the registry monitor keeps
    // them current, and every later socket takes the values as they are.
    static std::once_flag s_registered;
    // Threads that construct a socket while the first one is still in here wait for it, so none of
    // them goes on with settings that have not been read yet. The handler is registered before the
    // first read so that a change between the two steps is not missed.
    std::call_once(s_registered, [] {
        (void)RegisterRegistryChangeHandler(kRegistryChangeRank, &CTcpipSocket::OnRegistryChange);
        OnRegistryChange();
    });
}

CTcpipSocket::~CTcpipSocket() {
    // The virtual Close of a derived class has already run in its own destructor.
    CTcpipSocket::Close();
}

// Yields 0 until OnRegistryChange has run for the first time. Relaxed order is enough because no
// other data is published through this value.
uint32_t CTcpipSocket::GetDebugXml() {
    return s_nDebugXml.load(std::memory_order_relaxed);
}

uint32_t CTcpipSocket::GetLogDiscovery() {
    return s_nLogDiscovery.load(std::memory_order_relaxed);
}

std::u16string CTcpipSocket::GetTrafficRoot() {
    std::u16string root = plat::GetDataDirectory();
    if (root.empty() || root.back() != u'/')
        root += u'/';
    root += u"DebugXmlTraffic";
    return root;
}

// An empty subfolder gives the root itself, while an empty result means "no folder", and Connect
// then creates none. Separators of both kinds come out as "/", so "A\B" and "A/B" lead to the same
// folder.
std::u16string CTcpipSocket::MakeTrafficFolder(std::u16string_view subfolder) {
    const std::u16string root = GetTrafficRoot();
    if (subfolder.empty())
        return root;
    std::u16string folder = root;
    while (true) {
        const size_t end = subfolder.find_first_of(u"/\\");
        folder += u'/';
        folder += SafeFolderName(subfolder.substr(0, end));
        if (end == std::u16string_view::npos)
            break;
        subfolder.remove_prefix(end + 1);
    }
    // Checks the finished path again although each level was already made harmless, so the
    // guarantee does not hang on SafeFolderName alone. The length is measured in UTF-8 because
    // that is what the limit counts; one UTF-16 unit can take up to three bytes there.
    if (!IsBelowRoot(root, folder) || plat::Utf16ToUtf8(folder).size() > kMaxTrafficFolderBytes)
        return {};
    return folder;
}

void CTcpipSocket::OnRegistryChange() {
    // Both settings are refreshed on each call, but the folder is created only when DebugXml
    // itself changed, so a change of LogDiscovery alone does not touch the disk.
    const bool debugXmlChanged = TAVRIN_UpdateRegDword(g_settingDebugXml, s_nDebugXml);
    TAVRIN_UpdateRegDword(g_settingLogDiscovery, s_nLogDiscovery);
    if (debugXmlChanged && GetDebugXml() != 0)
        (void)MakeFolder(GetTrafficRoot());
}

std::u16string CTcpipSocket::QuotedName() const {
    return u"\"" + m_sName + u"\"";
}

// SOCKET_FAIL evaluates its text only when errors are logged, so neither this line nor the error
// lookup in its arguments costs anything on a silent socket.
std::u16string CTcpipSocket::FailureText(std::u16string_view prefix, std::u16string_view rest,
                                         uint32_t error) const {
    plat::WLine line;
    line << prefix << QuotedName() << rest << error;
    return line.take();
}

// Logs the failure line (when errors are logged) and throws the code with the display name.
#define SOCKET_FAIL(code, text)                              \
    do {                                                     \
        if (GetLogErrors())                                  \
            LOG_ERROR(text);                                 \
        throw TAVRIN_EXCEPTION(code).SetParam(0, GetName()); \
    } while (0)

void CTcpipSocket::Connect(const std::u16string& name, const std::u16string& trafficSubfolder,
                           const std::u16string& server, int port, bool logErrors) {
    // Set before anything that can fail, because SOCKET_FAIL consults it for all the failures
    // below.
    m_bLogErrors.store(logErrors || GetLogDiscovery() != 0, std::memory_order_relaxed);
    Close();

    // Computed even while DebugXml is 0, so that GetTrafficFolder has its answer if the setting is
    // switched on during the connection; only creating the folder depends on the setting.
    m_sTrafficFolder = MakeTrafficFolder(trafficSubfolder);
    if (GetDebugXml() != 0 && !m_sTrafficFolder.empty())
        (void)MakeFolder(m_sTrafficFolder);

    plat::WLine displayName;
    displayName << name << u'(' << server << u':' << port << u')';
    // Stored before the first step that can throw, since both the failure lines and the exception
    // parameter take the name from here.
    m_sName = displayName.take();
    m_sServer = server;

    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0)
        SOCKET_FAIL(ERR_SOCKET_CREATE,
                    FailureText(u"Failed to create socket to communicate with server ", u" error ",
                                LastSocketError()));
    // Handing the descriptor to the member at once gives it an owner: if a later step throws, the
    // next Connect or the destructor finds it open and closes it.
    m_hSocket.store(s);

    // Any local address and port 0 leave both choices to the system.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        SOCKET_FAIL(ERR_SOCKET_BIND,
                    FailureText(u"Failed to bind to socket to communicate with server ",
                                u" " + m_sServer + u" error ", LastSocketError()));

    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    // This failure has no socket error number to report, so its line is written by hand instead of
    // through FailureText, but the code is the same as for a refused connection.
    if (!GetIpAddress(server, &remote.sin_addr)) {
        if (GetLogErrors())
            LOG_ERROR(u"Cannot determine IP address of server ", server);
        throw TAVRIN_EXCEPTION(ERR_CONNECT).SetParam(0, m_sName);
    }
    remote.sin_port = htons(static_cast<uint16_t>(port));
    if (!ConnectSocket(s, remote))
        SOCKET_FAIL(ERR_CONNECT, FailureText(u"Failed to connect to server ",
                                             u" " + m_sServer + u" error  ", LastSocketError()));
    // Last on purpose: while the flag is false, an end of stream counts as a quiet local stop, so
    // it must not be true before there is a peer to lose.
    m_bConnected.store(true);
}

void CTcpipSocket::Shutdown() {
    // The flag first: a receive that wakes up sees it already cleared.
    m_bConnected.store(false);
    const int s = m_hSocket.load();
    if (s >= 0)
        (void)::shutdown(s, SHUT_RDWR);
}

void CTcpipSocket::CloseDescriptor() {
    // The exchange takes the number out in one step, so of two calls only one gets it, and the
    // other sees -1 and does nothing.
    const int s = m_hSocket.exchange(-1);
    if (s >= 0)
        (void)::close(s);
}

// Does nothing when no descriptor is held, which lets Connect and the destructor call it without
// asking first. It closes straight after the shutdown without waiting for a reader, so a caller
// with a receive running elsewhere uses Shutdown and CloseDescriptor separately.
void CTcpipSocket::Close() {
    if (!IsOpen())
        return;
    Shutdown();
    CloseDescriptor();
}

int CTcpipSocket::Send(const void* buffer, int length, int flags) {
    if (length <= 0)
        return 0;
    const int s = m_hSocket.load();
    const auto* p = static_cast<const uint8_t*>(buffer);
    int sent = 0;
    while (sent < length) {
        // The system may accept only part of the data: of 10000 bytes it might take 4096, and the
        // next round offers the other 5904. MSG_NOSIGNAL makes a broken connection come back as an
        // error here instead of a SIGPIPE, which by default ends the process.
        const ssize_t n =
            ::send(s, p + sent, static_cast<size_t>(length - sent), flags | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // An exception from here may follow a partial send. The peer can already hold the first
        // `sent` bytes, so repeating the whole buffer on the same stream would garble it.
        if (n <= 0)
            SOCKET_FAIL(ERR_SEND, FailureText(u"Failed sending to socket on server ",
                                              u" " + m_sServer + u" error  ",
                                              n < 0 ? LastSocketError() : 0u));
        sent += static_cast<int>(n);
    }
    return sent;
}

int CTcpipSocket::Receive(void* buffer, int length, int flags, int timeoutMs) {
    const int s = m_hSocket.load();
    // The time-out is an option of the socket and not of the call, so the current value is fetched
    // first and put back once the loop has returned.
    timeval previous{};
    socklen_t size = sizeof previous;
    if (::getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &previous, &size) != 0)
        SOCKET_FAIL(ERR_SOCKOPT_GET,
                    FailureText(u"Failed getting socket settings for server ",
                                u" " + m_sServer + u" error  ", LastSocketError()));
    const bool setTimeout = timeoutMs >= 0;
    // The limit starts afresh with each system receive: at 500 ms, a peer that sends one byte
    // every 400 ms keeps the call going until the buffer is full.
    if (setTimeout) {
        const timeval tv = ToTimeval(timeoutMs);
        if (::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
            SOCKET_FAIL(ERR_SOCKOPT_SET,
                        FailureText(u"Failed setting socket settings for server ",
                                    u" " + m_sServer + u" error  ", LastSocketError()));
    }

    const int received = ReceiveLoop(buffer, length, flags);
    if (setTimeout && ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &previous, sizeof previous) != 0)
        SOCKET_FAIL(ERR_SOCKOPT_SET,
                    FailureText(u"Failed setting socket settings for server ",
                                u" " + m_sServer + u" error  ", LastSocketError()));
    return received;
}

int CTcpipSocket::ReceiveSome(void* buffer, int length, int timeoutMs) {
    // A zero-length recv may return 0, which would be mistaken below for the end of the stream.
    if (length <= 0)
        return 0;
    const int s = m_hSocket.load();
    // With a time-out the receive must not block: poll waits for the first byte.
    const int flags = timeoutMs > 0 ? MSG_DONTWAIT : 0;
    // One fixed end for the whole call, so waits cut short by signals or false wake-ups do not add
    // up to more than the caller allowed.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    while (true) {
        const ssize_t n = ::recv(s, buffer, static_cast<size_t>(length), flags);
        if (n > 0)
            return static_cast<int>(n);
        // Saved at once, because the clock, the poll and the logging that follow may change errno.
        const int err = errno;
        if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK) && timeoutMs > 0) {
            // Rounded up: with 0.3 ms left, rounding down would give poll a wait of 0 and end the
            // call early, while 1 ms lets it sleep out the remainder.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return 0;  // the time ran out
            // The result does not matter here: the next recv finds out whether there is data, an
            // end or an error, and the deadline is checked again if there is still nothing.
            PollReadable(static_cast<int>(left.count()));
            continue;
        }
        if (!ReceiveFailed(n, err))
            return 0;  // the stream ended after a local Shutdown
        // A signal handler ran; nothing happened to the socket.
    }
}

void CTcpipSocket::WaitUntilReadable() {
    (void)PollReadable(-1);
}

bool CTcpipSocket::WaitUntilReadable(int timeoutMs) {
    return PollReadable(timeoutMs);
}

bool CTcpipSocket::PollReadable(int timeoutMs) {
    // poll skips negative descriptors, so without the check below a closed socket would sleep for
    // the full time, or forever with -1.
    pollfd readable{m_hSocket.load(), POLLIN, 0};
    if (readable.fd < 0)
        return true;  // closed: the receive after it fails
    const int polled = ::poll(&readable, 1, timeoutMs);
    if (polled < 0 && errno != EINTR)
        SOCKET_FAIL(ERR_RECEIVE, FailureText(u"Failed receiving from socket on server ",
                                             u" " + m_sServer + u" error  ", LastSocketError()));
    // An interrupted poll returns -1 and therefore counts as true, as do a hang-up and an error;
    // only a run-out time gives 0 and false.
    return polled != 0;
}

// Sorts out a receive that brought no data: true tells the caller to try again, false to stop
// quietly, and everything else throws. The error comes in as an argument because errno may have
// changed since the call.
bool CTcpipSocket::ReceiveFailed(ssize_t result, int err) {
    if (result == 0) {
        // End of stream: the peer closed, or another thread shut the socket down.
        if (IsConnected())
            SOCKET_FAIL(ERR_CONNECTION_CLOSED,
                        u"Server " + QuotedName() + u" " + m_sServer + u" has closed the socket");
        return false;
    }
    // After a local Shutdown an interrupted receive is not repeated; the caller stops as it would
    // at a quiet end of stream.
    if (err == EINTR)
        return IsConnected();
    SOCKET_FAIL(ERR_RECEIVE,
                FailureText(u"Failed receiving from socket on server ",
                            u" " + m_sServer + u" error  ", plat::WsaErrorFromErrno(err)));
}

int CTcpipSocket::ReceiveLoop(void* buffer, int length, int flags) {
    const int s = m_hSocket.load();
    auto* p = static_cast<uint8_t*>(buffer);
    int received = 0;
    while (received < length) {
        // A request for 100000 bytes is thus made in calls for at most 65536 and, if that one is
        // filled, 34464.
        const size_t chunk = static_cast<size_t>(std::min(length - received, kMaxReceiveChunk));
        const ssize_t n = ::recv(s, p + received, chunk, flags);
        if (n > 0) {
            received += static_cast<int>(n);
            continue;
        }
        const int err = errno;
        // Not an error: the bytes received so far are returned, possibly 0, and the caller
        // compares the count with the length it asked for.
        if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK))
            break;  // the receive time-out expired
        if (!ReceiveFailed(n, err))
            return received;
    }
    return received;
}

bool CTcpipSocket::GetIpAddress(const std::u16string& server, in_addr* out_pAddress) {
    const std::string host = plat::Utf16ToUtf8(server);
    // A dotted address is settled here without asking the resolver, which could block on the
    // network.
    if (::inet_pton(AF_INET, host.c_str(), out_pAddress) == 1)
        return true;

    addrinfo hints{};
    // Restricted to IPv4 because Connect creates an AF_INET socket and could not use any other
    // kind of address.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr)
        return false;
    bool found = false;
    if (result->ai_family == AF_INET && result->ai_addr != nullptr) {
        *out_pAddress = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr;
        found = true;
    }
    ::freeaddrinfo(result);
    return found;
}
