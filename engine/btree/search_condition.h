#pragma once
// The B-trees take their key conditions from the table core.
#include "engine/core/scan_search_condition.h"
