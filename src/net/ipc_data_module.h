#pragma once

#include "net/message_data.h"

namespace telquist {

/// The request executor: performs one HTTP request described by a request message with a fresh
/// HTTP client and writes "result", "errormessage" and "data" into the reply on every path.
/// The request ends by the limits it carries (TRequestLimits); one that overran them has result
/// -1, a German message and no data, and a "responseasfile" target keeps what it held (it is
/// replaced only by a whole success body). Stateless; any number of threads may call it at the
/// same time.
class TIPCDataModule
{
public:
    static void Execute(const TMessageData &request, TMessageData &reply);
};

} // namespace telquist
