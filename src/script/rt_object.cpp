// Values: number conversions, arithmetic, text formatting, chunk ids.
#include "script/rt_core.h"
