/*
 * Runs an api::IAudioPlugin as an engine module by translating its events in place around each
 * process call. processPlugin has toRecord turn each MpEvent block into an api::Event, gives the
 * plug-in the first record, then has fromRecord turn them back. Both walks follow
 * KestrixEvent::next, which lies outside the rewritten block and so survives the conversions.
 * openPlugin passes this object as the host, and queryInterface answers for its interface parts.
 */
#include "engine/ug_kxmp.h"

#include <cstring>

namespace kx::engine {

namespace {

static_assert(sizeof(api::Event) <= sizeof(kxmp::MpEvent), "a record is written over its MpEvent block");

api::Event* recordOf(KestrixEvent* e) noexcept { return reinterpret_cast<api::Event*>(&e->mp); }

// Payloads of more than eight bytes live in extra data and only those (the event pool's
// rule), so the size alone tells which form the data takes in either layout.
bool isOutOfLine(int32_t size) noexcept { return size > kxmp::kMpEventInlineBytes; }

void toRecord(KestrixEvent* e) noexcept
{
    // The copy comes first because the record is written over the same bytes. The next pointer is
    // only an address inside the following event, so it can be set before that event is converted.
    const kxmp::MpEvent m = e->mp;
    api::Event r{};
    r.next = e->next ? recordOf(e->next) : nullptr;
    r.timeDelta = m.timeDelta;
    // Types are counted from EVENT_PIN_SET, so that type becomes 0; fromRecord adds the same
    // offset back.
    r.eventType = m.eventType - kxmp::EVENT_PIN_SET;
    r.pinIndex = m.parm1;
    r.size = m.parm2;
    if (isOutOfLine(m.parm2))
        r.data = m.extraData;
    else
        std::memcpy(r.inlineData, &m.parm3, sizeof r.inlineData);
    std::memcpy(static_cast<void*>(&e->mp), &r, sizeof r);
}

void fromRecord(KestrixEvent* e) noexcept
{
    api::Event r;
    std::memcpy(&r, static_cast<const void*>(&e->mp), sizeof r);
    // MpEvent::next stays null after the round trip; the events remain chained through
    // KestrixEvent::next.
    kxmp::MpEvent m{};
    m.timeDelta = r.timeDelta;
    m.eventType = r.eventType + kxmp::EVENT_PIN_SET;
    m.parm1 = r.pinIndex;
    m.parm2 = r.size;
    if (isOutOfLine(r.size))
        m.extraData = const_cast<char*>(r.data);
    else
        std::memcpy(&m.parm3, r.inlineData, sizeof r.inlineData);
    e->mp = m;
}

} // namespace

ug_kxmp::ug_kxmp(Module_Info* description, api::IAudioPlugin* plugin) : plugin_(plugin)
{
    setModuleType(description);
}

int32_t ug_kxmp::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    if (!out)
        return kxmp::MP_FAIL;
    *out = nullptr;
    if (iid == api::IAudioPluginHost::guid || iid == kxmp::MP_IID_UNKNOWN)
        *out = static_cast<api::IAudioPluginHost*>(this);
    else if (iid == api::IEmbeddedFileSupport::guid)
        *out = static_cast<api::IEmbeddedFileSupport*>(this);
    else
        return kxmp::MP_NOSUPPORT;
    return kxmp::MP_OK;
}

int32_t ug_kxmp::openPlugin()
{
    return plugin_ ? plugin_->open(static_cast<api::IAudioPluginHost*>(this)) : kxmp::MP_FAIL;
}

void ug_kxmp::setPluginBuffer(int32_t pinIndex, float* buffer) noexcept
{
    if (plugin_)
        plugin_->setBuffer(pinIndex, buffer);
}

void ug_kxmp::processPlugin(int32_t sampleFrames, KestrixEvent* first) noexcept
{
    if (!plugin_)
        return;
    for (KestrixEvent* e = first; e; e = e->next)
        toRecord(e);
    plugin_->process(sampleFrames, first ? recordOf(first) : nullptr);
    for (KestrixEvent* e = first; e; e = e->next)
        fromRecord(e);
}

} // namespace kx::engine
