/*
 * Implements the module side of the GUI interfaces: it answers interface queries, keeps the links
 * to the host, passes pin values both ways and holds the layout rectangle. A value from the host
 * is stored by setPin, and notifyPin runs the change callback as a separate step; a value from the
 * module leaves through pinTransmit. setHost has to come before anything that needs the host,
 * since without the links those calls answer an error code, an empty result or nothing. MpGuiBase2
 * and MpGuiBase_base do this over the newer and the older interface, and MpGuiGfxBase adds drawing
 * to the first.
 */
#include "sdk/gui/MpGuiBase2.h"

using kxmp::MpGuid;
using kxmp::MpPtr;

namespace {

// Stores one reference to `self` as the answer of queryInterface.
template <class Interface>
int32_t answer(Interface* self, void** out)
{
    *out = self;
    self->addRef();
    return kxmp::MP_OK;
}

std::string fromHost(kxmp::IMpUserInterfaceHost2* host, const char* name, const char* type, bool registerUri)
{
    if (host == nullptr)
        return {};
    kxmp_sdk::MpString result;
    if (registerUri)
        host->RegisterResourceUri(name, type, &result);
    else
        host->FindResourceU(name, type, &result);
    // The host's return code is not looked at; the text it wrote, if any, is the whole answer.
    return result.str();
}

} // namespace

// --- UiHost -------------------------------------------------------------------

std::string UiHost::RegisterResourceUri(const char* resourceName, const char* resourceType) const
{
    return fromHost(host_, resourceName, resourceType, true);
}

std::string UiHost::FindResourceU(const char* resourceName, const char* resourceType) const
{
    return fromHost(host_, resourceName, resourceType, false);
}

MpPtr<kxmp::IProtectedFile2> UiHost::OpenUri(const char* uri) const
{
    MpPtr<kxmp::IProtectedFile2> file;
    // The reset drops a pointer the host may have written along with an error code, so callers
    // need only test for an empty result.
    if (host_ != nullptr && host_->OpenUri(uri, file.put()) != kxmp::MP_OK)
        file.reset();
    return file;
}

// --- MpGuiBase2 -----------------------------------------------------------------

int32_t MpGuiBase2::queryInterface(const MpGuid& iid, void** returnInterface)
{
    if (returnInterface == nullptr)
        return kxmp::MP_FAIL;
    *returnInterface = nullptr;
    if (iid == kxmp::MP_IID_GUI_PLUGIN2 || iid == kxmp::MP_IID_GUI_PLUGIN2B || iid == kxmp::MP_IID_UNKNOWN)
        return answer(static_cast<kxmp::IMpUserInterface2B*>(this), returnInterface);
    return kxmp::MP_NOSUPPORT;
}

int32_t MpGuiBase2::setHost(kxmp::IMpUnknown* host)
{
    // Only host2_ decides the result. A host without the older interface is accepted, and
    // getLegacyHost then gives null.
    host2_ = MpPtr<kxmp::IMpUserInterfaceHost2>::query(host, kxmp::MP_IID_UI_HOST2);
    host_ = MpPtr<kxmp::IMpUserInterfaceHost>::query(host, kxmp::MP_IID_UI_HOST);
    return host2_ ? kxmp::MP_OK : kxmp::MP_NOSUPPORT;
}

int32_t MpGuiBase2::setPin(int32_t pinId, int32_t voice, int32_t size, const void* data)
{
    return storePinValue(pinId, voice, size, data);
}

int32_t MpGuiBase2::notifyPin(int32_t pinId, int32_t voice)
{
    return runPinCallback(pinId, voice);
}

int32_t MpGuiBase2::pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t voice)
{
    return host2_ ? host2_->pinTransmit(pinId, size, data, voice) : kxmp::MP_FAIL;
}

// --- MpGuiGfxBase ---------------------------------------------------------------

namespace kxmp_gui {

int32_t MpGuiGfxBase::queryInterface(const MpGuid& iid, void** returnInterface)
{
    if (returnInterface == nullptr)
        return kxmp::MP_FAIL;
    *returnInterface = nullptr;
    // The cast in the answer picks the graphics base before the address turns into void*. This
    // class has two interface bases at different addresses, so handing out the other one would
    // make the caller use the wrong function table.
    if (iid == kxmp_gui_api::KX_IID_GRAPHICS_MPGUI || iid == kxmp_gui_api::KX_IID_GRAPHICS_MPGUI2 ||
        iid == kxmp_gui_api::KX_IID_GRAPHICS_MPGUI3)
        return answer(static_cast<kxmp_gui_api::IMpGraphics3*>(this), returnInterface);
    // MP_IID_UNKNOWN is answered here and not by the graphics part, so the object shows one
    // identity pointer whichever of its interfaces is asked.
    return MpGuiBase2::queryInterface(iid, returnInterface);
}

int32_t MpGuiGfxBase::setHost(kxmp::IMpUnknown* host)
{
    // A host without this interface is no error: graphicsHost_ stays empty, and drawingFactory
    // falls back to the drawing context's factory.
    graphicsHost_ = MpPtr<IMpGraphicsHost>::query(host, KX_IID_GRAPHICS_HOST);
    return MpGuiBase2::setHost(host);
}

int32_t MpGuiGfxBase::measure(KxmpDrawing_API::MP1_SIZE availableSize, KxmpDrawing_API::MP1_SIZE* returnDesiredSize)
{
    if (returnDesiredSize == nullptr)
        return kxmp::MP_FAIL;
    // At least 1 x 1, so a module never vanishes from the layout. NaN counts as 0.
    returnDesiredSize->width = availableSize.width > 1.0f ? availableSize.width : 1.0f;
    // The module asks for all the space it is offered: 200 x 0.5 gives 200 x 1.
    returnDesiredSize->height = availableSize.height > 1.0f ? availableSize.height : 1.0f;
    return kxmp::MP_OK;
}

int32_t MpGuiGfxBase::arrange(KxmpDrawing_API::MP1_RECT finalRect)
{
    // Only a changed rectangle causes a redraw, so repeated layout passes with the same result
    // cost nothing.
    if (finalRect.left != rect_.left || finalRect.top != rect_.top || finalRect.right != rect_.right ||
        finalRect.bottom != rect_.bottom) {
        // Stored before the redraw is requested, so that drawing reads the new rectangle.
        rect_ = finalRect;
        invalidateRect();
    }
    return kxmp::MP_OK;
}

KxmpDrawing::Factory MpGuiGfxBase::drawingFactory(const KxmpDrawing::Graphics_base& g) const
{
    // Starts as null because the call's result is not checked: a host that writes nothing leads to
    // the fallback.
    KxmpDrawing_API::IMpFactory* hostFactory = nullptr;
    if (graphicsHost_)
        graphicsHost_->GetDrawingFactory(&hostFactory);
    return hostFactory != nullptr ? KxmpDrawing::Factory(hostFactory) : g.GetFactory();
}

void MpGuiGfxBase::invalidateRect()
{
    if (graphicsHost_)
        graphicsHost_->invalidateRect(nullptr);
}

} // namespace kxmp_gui

// --- MpGuiBase_base -------------------------------------------------------------

int32_t MpGuiBase_base::queryInterface(const MpGuid& iid, void** returnInterface)
{
    if (returnInterface == nullptr)
        return kxmp::MP_FAIL;
    *returnInterface = nullptr;
    if (iid == kxmp::MP_IID_GUI_PLUGIN || iid == kxmp::MP_IID_UNKNOWN)
        return answer(static_cast<kxmp::IMpUserInterface*>(this), returnInterface);
    // Legacy initialisation is a separate base with its own address, so it needs its own cast.
    if (iid == kxmp::MP_IID_LEGACY_INITIALIZATION)
        return answer(static_cast<kxmp::IMpLegacyInitialization*>(this), returnInterface);
    return kxmp::MP_NOSUPPORT;
}

int32_t MpGuiBase_base::setHost(kxmp::IMpUnknown* host)
{
    // The reverse of MpGuiBase2: here the older host interface is required and host2_ is optional.
    host_ = MpPtr<kxmp::IMpUserInterfaceHost>::query(host, kxmp::MP_IID_UI_HOST);
    if (!host_)
        return kxmp::MP_NOSUPPORT; // an error code, never an exception across the interface
    host2_ = MpPtr<kxmp::IMpUserInterfaceHost2>::query(host, kxmp::MP_IID_UI_HOST2);
    return kxmp::MP_OK;
}

int32_t MpGuiBase_base::setPin(int32_t pinId, int32_t voice, int32_t size, void* data)
{
    return storePinValue(pinId, voice, size, data);
}

int32_t MpGuiBase_base::notifyPin(int32_t pinId, int32_t voice)
{
    return runPinCallback(pinId, voice);
}

// Sends through host_, the link that setHost insists on in this class; host2_ may be empty even
// after a successful setHost.
int32_t MpGuiBase_base::pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t voice)
{
    // The older host takes a non-const pointer but only reads it.
    return host_ ? host_->pinTransmit(pinId, size, const_cast<void*>(data), voice) : kxmp::MP_FAIL;
}

void MpGuiBase_base::initializePin(int32_t pinId, MpGuiPinBase& pin)
{
    // Binds without a change handler; this base, unlike MpGuiBase2, has no overload that takes
    // one.
    bindPin(pinId, pin, nullptr);
}
