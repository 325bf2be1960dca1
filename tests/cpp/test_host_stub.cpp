// The unit tests run without an R session: nothing can interrupt them.
#include "common.h"

void qv::poll_interrupt() {}
