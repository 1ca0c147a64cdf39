/*
 * Defines the single search-state and configuration objects that the header's inline accessors
 * share.
 */
#include "global.h"

namespace corvane::global {

Globals GLOB;
Configuration CONF;

}  // namespace corvane::global
