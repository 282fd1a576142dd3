// Identifiers and numbers both ends of the wire agree on, as the simulator writes them.
#pragma once

#include <string_view>

namespace sim {

// The CSD service's protocol, carried by versionCheck (GUIDs travel in registry form:
// braces and upper-case hexadecimal digits).
inline constexpr std::u16string_view kCsdProtocolGuid = u"{7F3464B0-3361-4DC4-8086-8D7653E67885}";
// The two identifiers of protocol-17 capabilities requests.
inline constexpr std::u16string_view kNewerProtocolGuid = u"{266A9559-A2EA-4536-938A-AFF87DE6114D}";
inline constexpr std::u16string_view kOlderProtocolGuid = u"{D6B80FB6-F5BD-4C4C-97A6-B378AA2BA819}";

// Error numbers of the simulator's error documents.
inline constexpr int kErrorSimulated = 1;       // the "error" fault
inline constexpr int kErrorInvalidRequest = 2;  // the request broke the protocol
inline constexpr int kErrorNotSupported = 3;    // a request this simulator does not serve yet
inline constexpr int kErrorUnknownProofer = 4;
inline constexpr int kErrorBusy = 34;  // the proofer is too busy

}  // namespace sim
