// The engine suite's operator new counter, built into this suite as well so
// that both count the same way.
#include "engine/support/AllocationCounter.cpp"
