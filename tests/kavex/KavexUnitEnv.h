// The unit tests' shared temporary directory (KavexUnitEnv.cpp).
#pragma once

#include <memory>

#include "KavexTestEnv.h"

KavexTempDir& unitDir();
