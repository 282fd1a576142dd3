// The debugger output: where diagnostic records and log lines without a logging callback go.
//
// The sink is named by $TAVRIN_DEBUG_OUTPUT (read once, at first use): "stderr", "syslog",
// or "file:<path>" (appended, one write per record). Unset: the text is discarded, as on a
// system with no debugger attached. A value that names no sink, or a file that cannot be
// opened, is reported in one line on standard error and the text is discarded. Tests install
// a capture instead.
// The file sink ends every record with a line break (one is added when the record has none).
// Standard error and syslog are read line by line: there every record is one line (its inner
// line breaks become spaces; records with a one-line form, OutputDebugRecord, are shown in
// it), ended by a line break on standard error and without one in syslog.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace plat {

// Writes one record (UTF-16) in one piece.
void OutputDebugString(std::u16string_view text);
// Writes one narrow record (UTF-8 / ANSI).
void OutputDebugStringA(std::string_view text);
// Writes one record that has a block form (`block`, several lines, for files and captures)
// and a one-line form (`line`, for standard error and syslog).
void OutputDebugRecord(std::u16string_view block, std::u16string_view line);

// Test hook: while installed, every record is handed to the capture (as UTF-16) instead of
// the sink. Pass an empty function to remove it; removal waits for the records being handed
// to the old capture, so no record reaches it afterwards. Thread-safe; the capture must not
// install or remove a capture itself.
void SetDebugOutputCapture(std::function<void(std::u16string_view)> capture);

// Test hook: reads $TAVRIN_DEBUG_OUTPUT again and reopens the sink it names.
void ReopenDebugOutputForTesting();

}  // namespace plat
