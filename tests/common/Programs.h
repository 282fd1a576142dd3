// Programs outside the project that some tests run (tshark, tcpdump, chromium).
#pragma once

#include <string>

namespace tavrin_test {

// The program's full path from PATH (and the system's bin and sbin folders), or empty when
// it is not installed.
std::string FindProgram(const std::string& name);

}  // namespace tavrin_test
