// Cables between plugs: rerouting, type converters, adders, oversampler crossings and the
// removal of tied plug pairs at container boundaries. Build thread.
#include <string>
#include <vector>

#include "engine/ModuleLookup.h"
#include "engine/Module_Info.h"
#include "engine/ug_base.h"

namespace kx::engine {
using namespace foundation;

namespace {

// Joins two plugs with a cable and builds whatever has to sit between them. connect resolves
// reroutes, adds a converter when the datatypes differ, then links directly, passes the cable to
// an adder or lets spliceAdder put one before an occupied input. connect_oversampler_safe first
// brings both ends to a common level, and ReRoute takes a tied pair out of the path. A link is
// held in the connections of both plugs, so both sides must change together.
constexpr int kMaxReroutes = 64;

const wchar_t* converterWord(EPlugDataType t)
{
    // Indexed by the datatype's value, so the order must follow the enum. The words become part of
    // converter ids, such as "KX IntToText".
    static const wchar_t* const kWords[kPlugDataTypeCount] = {
        L"Enum", L"Text", L"Midi", L"Double", L"Bool", L"Volts", L"Float",
        L"", L"Int", L"Int64", L"Blob", L"class-unused", L"Text8", L"Blob2",
    };
    return isValidPlugDataType(t) ? kWords[t] : L"";
}

struct ConverterChoice {
    std::wstring id;  // empty: the cable is refused
    int inputPlug = 0;
    int outputPlug = 1;
};

ConverterChoice chooseConverter(EPlugDataType from, EPlugDataType to)
{
    if (from == DT_FLOAT && to == DT_FSAMPLE)
        return {L"FloatToVolts", 1, 2};
    if (from == DT_FSAMPLE && to == DT_FLOAT)
        return {L"VoltsToFloat2", 0, 3};
    // An empty id refuses the cable: makeConverter returns null and connect leaves both plugs as
    // they were.
    if (to == DT_ENUM && (from == DT_INT || from == DT_FSAMPLE))
        return {};
    return {std::wstring(L"KX ") + converterWord(from) + L"To" + converterWord(to), 0, 1};
}

UPlug* followReroutes(UPlug* p)
{
    // The hop limit ends the walk if reroutes form a ring; the null result then makes connect give
    // up.
    for (int hop = 0; p && p->reroutedTo && hop < kMaxReroutes; ++hop)
        p = p->reroutedTo;
    return p && p->reroutedTo ? nullptr : p;  // still rerouted: a cycle
}

} // namespace

UPlug* ug_base::makeConverter(UPlug* from, UPlug* to)
{
    const ConverterChoice choice = chooseConverter(from->datatype, to->datatype);
    if (choice.id.empty())
        return nullptr;
    Module_Info* type = findModuleType(choice.id);
    if (!type)
        return nullptr;

    // One converter serves every destination of a source.
    for (UPlug* other : from->connections)
        if (other->owner->getModuleType() == type)
            return other->owner->plugAt(choice.outputPlug);

    IUgContainer* container = to->owner->ParentContainer();
    if (!container)
        return nullptr;
    ug_base* converter = buildModule(type);
    if (!converter)
        return nullptr;
    converter->AddFixedPlugs();
    UPlug* in = converter->plugAt(choice.inputPlug);
    UPlug* out = converter->plugAt(choice.outputPlug);
    // Built and checked before anything is spliced, so a faulty converter changes nothing.
    if (!in || !out || in->datatype != from->datatype || out->datatype != to->datatype) {
        delete converter;
        return nullptr;
    }
    if (audioMaster)
        audioMaster->AssignTemporaryHandle(converter);
    ug_base* home = container->ContainerModule();
    converter->audioMaster = home ? home->audioMaster : to->owner->audioMaster;
    container->AddUG(converter);
    converter->SetupDynamicPlugs();
    // Both datatypes were checked equal above, so this nested connect cannot ask for another
    // converter.
    connect(from, in);
    // Has to follow connect: it gives defaults to inputs without a cable, and the converter's main
    // input must not count as one.
    converter->SetUnusedPlugs2();
    return out;
}

void ug_base::connect(UPlug* from, UPlug* to)
{
    to = followReroutes(to);
    from = followReroutes(from);
    if (!from || !to || from == to)
        return;

    if (from->datatype != to->datatype) {
        from = makeConverter(from, to);
        if (!from)
            return;
    }

    // MIDI inputs take many cables directly; other inputs take one, and further ones need an
    // adder.
    if (to->connections.empty() || to->datatype == DT_MIDI2) {
        from->connections.push_back(to);
        to->connections.push_back(from);
        if (from->datatype == DT_MIDI2 && from->ioVariable)
            *static_cast<UPlug**>(from->ioVariable) = from;
        // The destination starts with the source's present value instead of waiting for its next
        // change.
        if (from->ioVariable && to->ioVariable)
            to->CloneBufferValue(*from);
        return;
    }

    if (to->IsAdder()) {
        if (auto* adder = dynamic_cast<IUgAdder*>(to->owner))
            adder->NewConnection(from);
        return;
    }
    spliceAdder(from, to);
}

void ug_base::spliceAdder(UPlug* from, UPlug* to)
{
    ug_base* target = to->owner;
    UPlug* existing = to->connections.front();
    IUgContainer* container = target->ParentContainer();
    ug_base* adderModule = container ? container->InsertAdder(existing->datatype) : nullptr;
    auto* adder = dynamic_cast<IUgAdder*>(adderModule);
    if (!adder || !adderModule->plugAt(0) || !adderModule->plugAt(1)) {
        // A single-cable input keeps its first cable; say so once per module.
        if (!target->reportedDroppedCable_) {
            target->reportedDroppedCable_ = true;
            target->message(L"input " + std::to_wstring(to->pinIndex) +
                            L" takes one cable; further cables into it were not connected");
        }
        return;
    }
    adderModule->setPatchManagerContainer(target->PatchManagerContainer());
    // The old cable must go first. With it still in place, the connect below would find the input
    // occupied and try to splice in another adder.
    to->DeleteConnection(existing);
    adder->NewConnection(from);
    adder->NewConnection(existing);
    connect(adderModule->plugAt(0), to);
    // Set only after the adder's output is connected, or that connect would be led back to the
    // adder's own input. From now on a cable meant for this plug lands on the adder's input and
    // becomes a NewConnection.
    to->reroutedTo = adderModule->plugAt(1);
}

void ug_base::connect_oversampler_safe(UPlug* from, UPlug* to)
{
    if (!from || !to)
        return;
    IKxAudioMaster* fromMaster = from->owner->audioMaster;
    IKxAudioMaster* toMaster = to->owner->audioMaster;
    if (fromMaster == toMaster) {
        connect(from, to);
        return;
    }
    // Oversamplers around each end, innermost first.
    auto oversamplersAround = [](IKxAudioMaster* m) {
        std::vector<IKxAudioMaster*> list;
        for (; m && m->OuterMaster(); m = m->OuterMaster())
            list.push_back(m);
        return list;
    };
    std::vector<IKxAudioMaster*> fromList = oversamplersAround(fromMaster);
    std::vector<IKxAudioMaster*> toList = oversamplersAround(toMaster);
    // Oversamplers around both ends are dropped, so only those the cable crosses remain: [A, C]
    // and [B, C] become [A] and [B].
    while (!fromList.empty() && !toList.empty() && fromList.back() == toList.back()) {
        fromList.pop_back();
        toList.pop_back();
    }
    for (auto it = fromList.rbegin(); it != fromList.rend() && from; ++it)
        from = (*it)->routePatchCableOut(from);
    for (auto it = toList.rbegin(); it != toList.rend() && to; ++it)
        to = (*it)->routePatchCableOut(to);
    // If routing gave null for either end, connect makes no cable.
    connect(from, to);
}

UPlug* UPlug::ReRoute()
{
    UPlug* t = tiedTo;
    if (!t)
        return nullptr;
    while (!connections.empty()) {
        UPlug* q = connections.back();
        connections.pop_back();
        DisConnect(q);  // a second occurrence, if any
        // Frees the far plug before it is connected again; an input that still held this cable
        // would get an adder it does not need.
        q->DisConnect(this);
        // A copy, because connect changes connection lists while this loop runs.
        const std::vector<UPlug*> partners = t->connections;
        for (UPlug* r : partners)
            owner->connect(r, q);
        if (direction == DR_OUT)
            t->reroutedTo = q;
    }
    // Each partner forgets the tied plug before its own list is cleared, so no one-sided link is
    // left behind.
    for (UPlug* r : t->connections)
        r->DisConnect(t);
    t->connections.clear();
    return t;
}

} // namespace kx::engine
