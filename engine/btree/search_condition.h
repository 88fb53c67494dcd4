#pragma once
// The B-trees take their key conditions from the table core.
#include "engine/core/meta/scan_search_condition.h"
