// The engine suite's fake audio master, container and probe module, built into this suite so
// the structural modules run on the same stand-ins. Its stand-in modules are not registered
// here: the real ones are.
#include "engine/support/EngineFixture.cpp"
