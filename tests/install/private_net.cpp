// tavrin_private_net COMMAND [ARG...]: runs COMMAND in a private network namespace of its
// own (loopback only, multicast routed through it), as every test that starts the library
// must run. Exit status: COMMAND's, or 125 when no namespace could be made, 127 when COMMAND
// could not be started.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/NetNamespace.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tavrin_private_net COMMAND [ARG...]\n");
        return 125;
    }
    std::string why;
    if (!tavrin_test::EnterPrivateNetwork(&why)) {
        std::fprintf(stderr, "tavrin_private_net: %s\n", why.c_str());
        return 125;
    }
    ::execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
