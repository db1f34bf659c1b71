#pragma once

#include "net/message_data.h"

namespace telquist {

/// The request executor: performs one HTTP request described by a request message with a fresh
/// HTTP client and writes "result", "errormessage" and "data" into the reply on every path.
/// Stateless; any number of threads may call it at the same time.
class TIPCDataModule
{
public:
    static void Execute(const TMessageData &request, TMessageData &reply);
};

} // namespace telquist
