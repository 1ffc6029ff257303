#pragma once
// Everything a DSP module written against the module SDK includes.

#include "sdk/MpBlob.h"
#include "sdk/MpPins.h"
#include "sdk/MpPluginBase.h"
#include "sdk/RampGenerator.h"
#include "sdk/SmartAudioPin.h"
#include "sdk/mp_api.h"
#include "sdk/mp_ptr.h"
#include "sdk/mp_registration.h"
