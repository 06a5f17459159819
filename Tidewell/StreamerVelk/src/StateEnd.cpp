// The stop report.
#include "StateEnd.h"

#include "ControlChannel.h"

namespace QNTR {

int StateEnd::execute() {
    if (!done_) {
        done_ = true;
        channel_.report(eOnStopped, 0, 0);
    }
    return 0;
}

}  // namespace QNTR
