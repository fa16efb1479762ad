// The test executables' precompiled header: the common one and GoogleTest with GoogleMock.
#pragma once

#include "Common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
