#pragma once
// The data layer's name for the JSON persistence and helpers; one implementation serves both.

#include "core/qnJSON.h"
