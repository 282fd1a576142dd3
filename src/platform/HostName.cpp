/*
 * Converts the gethostname result to UTF-16; the reserved last zero keeps the buffer terminated.
 */
#include "platform/HostName.h"

#include <unistd.h>

#include "platform/Text.h"

namespace plat {

std::u16string LocalHostName() {
    char buffer[260] = {};
    if (::gethostname(buffer, sizeof(buffer) - 1) != 0)
        return {};
    return Utf8ToUtf16(buffer);
}

}  // namespace plat
