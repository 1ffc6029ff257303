/*
 * Holds the adapter pointer in one atomic, so a reader sees either the old or new instance.
 */
#include "engine/SdkModuleAdapters.h"

#include <atomic>

namespace kx::engine {

namespace {
std::atomic<ISdkModuleAdapters*> installed{nullptr};
}

ISdkModuleAdapters* setSdkModuleAdapters(ISdkModuleAdapters* adapters) { return installed.exchange(adapters); }

ISdkModuleAdapters* sdkModuleAdapters() { return installed.load(); }

} // namespace kx::engine
