#include "export/fixture.h"
