// tavrin status: a proof's state at its proofer.
#include <iostream>
#include <stdexcept>

#include "Commands.h"
#include "Failure.h"
#include "Interrupt.h"
#include "Progress.h"
#include "Text.h"

// The proof status export belongs to the proof job calls; against a library built without
// them the reference stays unresolved instead of keeping the whole tool from starting.
#pragma weak TAVRIN_GetProofStatus

namespace cli {

int RunStatus(const GlobalOptions& options, const StatusArgs& args) {
    if (&TAVRIN_GetProofStatus == nullptr)
        throw std::runtime_error("this libtavrin has no TAVRIN_GetProofStatus");
    const CSession session(options.session);
    ProofStatus status = TAVRIN_PROOF_STATUS_NOT_FOUND;
    uint32_t percent = 0;
    {
        const CProgress progress(WaitingFor(args.proofer));
        LibraryCall([&] {
            Check(TAVRIN_GetProofStatus(Utf16(args.proofer).c_str(), args.proof, &status, &percent),
                  args.proofer);
        });
    }
    if (args.json) {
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
