#include <gtest/gtest.h>
#include "tests/snes/interp816_bus.h"
