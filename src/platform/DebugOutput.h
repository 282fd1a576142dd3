// The debugger output: where diagnostic records and log lines without a logging callback go.
//
// The sink is named by $TAVRIN_DEBUG_OUTPUT (read once, at first use): "stderr", "syslog",
// or "file:<path>" (appended, one write per record). Unset or anything else: the text is
// discarded, as on a system with no debugger attached. Tests install a capture instead.
// The stderr and file sinks end every record with a line break (one is added when the
// record has none); syslog gets the record without its trailing line break.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace plat {

// Writes one record (UTF-16) in one piece.
void OutputDebugString(std::u16string_view text);
// Writes one narrow record (UTF-8 / ANSI).
void OutputDebugStringA(std::string_view text);

// Test hook: while installed, every record is handed to the capture (as UTF-16) instead of
// the sink. Pass an empty function to remove it; removal waits for the records being handed
// to the old capture, so no record reaches it afterwards. Thread-safe; the capture must not
// install or remove a capture itself.
void SetDebugOutputCapture(std::function<void(std::u16string_view)> capture);

// Test hook: reads $TAVRIN_DEBUG_OUTPUT again and reopens the sink it names.
void ReopenDebugOutputForTesting();

}  // namespace plat
