#pragma once
// Native error codes raised by the table engine core, by unit.

#include <cstdint>

namespace qvn {

// Table data

// Database data

// Index manager

// Constraint manager

// Scan search conditions

}  // namespace qvn
