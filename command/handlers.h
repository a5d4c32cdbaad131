// The command handlers, one per command code, listed in the handler rows of their subject.
// A handler runs after the front end has matched the arguments to the signature; it acts,
// answers through call.answer and returns the executor's result.
#pragma once

#include "command/executor.h"
