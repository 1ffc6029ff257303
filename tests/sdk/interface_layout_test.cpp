// Slot order of the SDK interfaces under the Itanium C++ ABI: the contract with modules in
// external bundles. A pointer to a virtual member function holds 1 + the byte offset of its
// slot in the vtable, which gives the slot number without calling anything.

#include "sdk/mp_api.h"
#include "sdk/mp_controller.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Copies the raw bytes of a pointer to member into two words and works the slot out from the
// first. On a 64-bit target a function in slot 3 is stored as 1 + 3 * 8 = 25, and (25 - 1) / 8
// gives 3 back.
template <class PM>
int slotOf(PM member) {
    // The whole method rests on the two-word form of the pointer, so a target that stores it
    // otherwise must stop the build here.
    static_assert(sizeof(PM) == 2 * sizeof(void*));
    std::uintptr_t words[2];
    std::memcpy(words, &member, sizeof words);
    // Table offsets are multiples of the pointer size, so the added 1 is what remains after
    // division for a virtual function.
    EXPECT_EQ(words[0] % sizeof(void*), 1u) << "not a virtual function";
    // The second word is the shift applied to the object pointer before the call. Zero means that
    // the slot is counted in the table at the start of the object.
    EXPECT_EQ(words[1], 0u) << "not in the interface's own table";
    return static_cast<int>((words[0] - 1) / sizeof(void*));
}

// A method name for the failure message, paired with the slot that was read from its member
// pointer.
struct Slot {
    const char* name;
    int actual;
};

// Takes the position in the list as the expected slot, so a list has to begin at slot 0 and leave
// no gap. Swapping two virtual functions in a header makes both of their entries fail, each under
// its own name.
void expectSlotsInOrder(const char* interfaceName, const std::vector<Slot>& slots) {
    SCOPED_TRACE(interfaceName);
    for (std::size_t i = 0; i < slots.size(); ++i)
        EXPECT_EQ(slots[i].actual, static_cast<int>(i)) << slots[i].name;
}

// Turns the method name into the label as well, so the two can't drift apart. The name must not be
// overloaded in I, or the template argument of slotOf could not be deduced.
#define SLOT(I, F) Slot{#F, slotOf(&I::F)}

TEST(InterfaceLayout, DspSideSlotsFollowTheContract) {
    using namespace kxmp;
    const auto unknown = [](auto* tag) {
        using I = std::remove_pointer_t<decltype(tag)>;
        return std::vector<Slot>{SLOT(I, queryInterface), SLOT(I, addRef), SLOT(I, release)};
    };
    // Puts the three IMpUnknown functions in front, so the first name in rest is expected in slot
    // 3.
    auto with = [&](auto* tag, std::vector<Slot> rest) {
        std::vector<Slot> all = unknown(tag);
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    expectSlotsInOrder("IMpUnknown", unknown(static_cast<IMpUnknown*>(nullptr)));
    expectSlotsInOrder("IMpPlugin", with(static_cast<IMpPlugin*>(nullptr),
                                         {SLOT(IMpPlugin, open), SLOT(IMpPlugin, setBuffer), SLOT(IMpPlugin, process),
                                          SLOT(IMpPlugin, receiveMessageFromGui)}));
    // Here setHost takes slot 3 and moves open to 4, while IMpPlugin has open in 3. The two
    // interfaces therefore can't stand in for each other by a plain cast.
    expectSlotsInOrder("IMpPlugin2",
                       with(static_cast<IMpPlugin2*>(nullptr),
                            {SLOT(IMpPlugin2, setHost), SLOT(IMpPlugin2, open), SLOT(IMpPlugin2, setBuffer),
                             SLOT(IMpPlugin2, process), SLOT(IMpPlugin2, receiveMessageFromGui)}));
    expectSlotsInOrder("IMpLegacyInitialization",
                       with(static_cast<IMpLegacyInitialization*>(nullptr), {SLOT(IMpLegacyInitialization, setHost)}));
    // Sixteen functions fill slots 3 to 18. The entry named reserved holds slot 12, and dropping
    // it would move the six functions after it.
    expectSlotsInOrder("IMpHost",
                       with(static_cast<IMpHost*>(nullptr),
                            {SLOT(IMpHost, setPin), SLOT(IMpHost, setPinStreaming), SLOT(IMpHost, sleep),
                             SLOT(IMpHost, sendMessageToGui), SLOT(IMpHost, getBlockSize), SLOT(IMpHost, getSampleRate),
                             SLOT(IMpHost, getHandle), SLOT(IMpHost, getHostId), SLOT(IMpHost, getHostVersion),
                             SLOT(IMpHost, reserved), SLOT(IMpHost, createPinIterator), SLOT(IMpHost, isCloned),
                             SLOT(IMpHost, createCloneIterator), SLOT(IMpHost, allocateSharedMemory),
                             SLOT(IMpHost, resolveFilename), SLOT(IMpHost, openProtectedFile)}));
    // Shares names with IMpHost but not their places: sleep is in slot 6 here and in slot 5 there,
    // because setLatency comes before it.
    expectSlotsInOrder("IKxmpHost",
                       with(static_cast<IKxmpHost*>(nullptr),
                            {SLOT(IKxmpHost, setPin), SLOT(IKxmpHost, setPinStreaming), SLOT(IKxmpHost, setLatency),
                             SLOT(IKxmpHost, sleep), SLOT(IKxmpHost, getBlockSize), SLOT(IKxmpHost, getSampleRate),
                             SLOT(IKxmpHost, getHandle)}));
    expectSlotsInOrder("IEmbeddedFileSupport",
                       with(static_cast<IEmbeddedFileSupport*>(nullptr),
                            {SLOT(IEmbeddedFileSupport, resolveFilename), SLOT(IEmbeddedFileSupport, openUri)}));
    expectSlotsInOrder("IString", with(static_cast<IString*>(nullptr),
                                       {SLOT(IString, setData), SLOT(IString, getSize), SLOT(IString, getData)}));
    expectSlotsInOrder("IProtectedFile2",
                       with(static_cast<IProtectedFile2*>(nullptr),
                            {SLOT(IProtectedFile2, read), SLOT(IProtectedFile2, seek), SLOT(IProtectedFile2, getSize)}));
    expectSlotsInOrder("IMpParameterObserver", with(static_cast<IMpParameterObserver*>(nullptr),
                                                    {SLOT(IMpParameterObserver, setParameter)}));
    // The reserved entry keeps slot 4 occupied so that createInstance2 stays in slot 5.
    expectSlotsInOrder("IMpModuleFactory2",
                       with(static_cast<IMpModuleFactory2*>(nullptr),
                            {SLOT(IMpModuleFactory2, createInstance), SLOT(IMpModuleFactory2, reservedFactorySlot),
                             SLOT(IMpModuleFactory2, createInstance2)}));
    // Without the IMpUnknown base.
    expectSlotsInOrder("IProtectedFile", {SLOT(IProtectedFile, close), SLOT(IProtectedFile, getSize32),
                                          SLOT(IProtectedFile, read)});
    // With no base functions in front, setHost is in slot 0, whereas IMpLegacyInitialization has
    // its setHost in slot 3.
    expectSlotsInOrder("IoldSchoolInitialisation", {SLOT(IoldSchoolInitialisation, setHost)});
}

TEST(InterfaceLayout, ControllerSideSlotsFollowTheContract) {
    using namespace kxmp;
    // The lists in this test spell out the three base functions themselves, so the first function
    // of the interface's own is again in slot 3, and reservedControllerSlot is in 5.
    expectSlotsInOrder("IMpController",
                       {SLOT(IMpController, queryInterface), SLOT(IMpController, addRef), SLOT(IMpController, release),
                        SLOT(IMpController, setParameter), SLOT(IMpController, setHost),
                        SLOT(IMpController, reservedControllerSlot), SLOT(IMpController, initialize),
                        SLOT(IMpController, setPinDefault)});
    expectSlotsInOrder(
        "IMpControllerHost",
        {SLOT(IMpControllerHost, queryInterface), SLOT(IMpControllerHost, addRef), SLOT(IMpControllerHost, release),
         SLOT(IMpControllerHost, getHandle), SLOT(IMpControllerHost, setParameter),
         SLOT(IMpControllerHost, updateParameter), SLOT(IMpControllerHost, getParameterHandle),
         SLOT(IMpControllerHost, getParameterModuleAndParamId), SLOT(IMpControllerHost, setLatency),
         SLOT(IMpControllerHost, createControllerIterator), SLOT(IMpControllerHost, pinTransmit)});
}

// Interfaces are a single table pointer: no data, no virtual destructor slots.
static_assert(sizeof(kxmp::IMpUnknown) == sizeof(void*));
static_assert(sizeof(kxmp::IMpHost) == sizeof(void*));
static_assert(sizeof(kxmp::IMpPlugin2) == sizeof(void*));
static_assert(sizeof(kxmp::IProtectedFile) == sizeof(void*));
// In this ABI a virtual destructor takes two table entries, so adding one would shift every
// function declared after it by two.
static_assert(!std::has_virtual_destructor_v<kxmp::IMpUnknown>);
static_assert(!std::has_virtual_destructor_v<kxmp::IMpHost>);

} // namespace
