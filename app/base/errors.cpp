#include "app/base/errors.h"

// The error types are header-only; this unit keeps the base target's module list uniform.
