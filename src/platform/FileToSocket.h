// Sending a file's bytes straight from the kernel's page cache to a connected stream socket
// with sendfile(2), without the signal a broken connection would otherwise raise.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace plat {

// Sends up to `count` bytes of `file` from its current offset to `socket` and advances the
// offset by what was sent. Returns the bytes sent, 0 at the end of the file, or -1 with errno
// set: EINVAL or ENOSYS when the kernel does not copy between these two descriptors (the
// caller reads and sends instead, from the same offset), EPIPE for a connection that broke
// off (no SIGPIPE reaches the process), EIO for a read error, anything else for the socket.
ssize_t SendFileToSocket(int socket, int file, size_t count);

// While true, SendFileToSocket refuses every call with EINVAL, as a kernel or file system
// without the copy does. Returns the previous value.
bool RefuseSendFileForTesting(bool refuse);

}  // namespace plat
