// Streaming with keep-alives.
#include "StateReceiveControl.h"

#include "ControlChannel.h"

namespace QNTR {

int StateReceiveControl::execute() { return channel_.registerKeepAlive(); }

}  // namespace QNTR
