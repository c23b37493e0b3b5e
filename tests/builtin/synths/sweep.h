// The model files' folder is swept by the model runner itself; this name stays for the tests
// that include it.
#pragma once
#include "builtin/time/model.h"
