// The ZIP record definitions of the archive layer. The layouts themselves
// live in zipformat/, which the engine reads the local header and the data
// descriptor through as well: one copy of each record.
#pragma once

#include "zipformat/records.h"

namespace packdefs = zipformat;
