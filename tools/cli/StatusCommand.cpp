// tavrin status: a proof's state at its proofer.
#include <iostream>

#include "Commands.h"
#include "Failure.h"
#include "Interrupt.h"
#include "Progress.h"
#include "Text.h"

namespace cli {

// The session is built first and lives to the end of the function, so the library is running
// during the call below.
int RunStatus(const GlobalOptions& options, const StatusArgs& args) {
    const CSession session(options.session);
    ProofStatus status = TAVRIN_PROOF_STATUS_NOT_FOUND;
    uint32_t percent = 0;
    {
        // The inner block ends the progress display before the result goes to standard output.
        const CProgress progress(WaitingFor(args.proofer));
        LibraryCall([&] {
            Check(TAVRIN_GetProofStatus(Utf16(args.proofer).c_str(), args.proof, &status, &percent),
                  args.proofer);
        });
    }
    if (args.json) {
        // The JSON carries the status both as a name and as the library's number, so a script can
        // compare either.
        std::cout << JsonText(Json{{"proofer", args.proofer},
                                   {"proof", GuidText(args.proof)},
                                   {"status", ProofStatusName(status)},
                                   {"statusCode", status},
                                   {"percent", percent}});
    } else {
        std::cout << ProofStatusName(status) << ' ' << percent << "%\n";
    }
    return kExitSuccess;
}

}  // namespace cli
