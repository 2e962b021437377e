/*
 * Maps each Library value to its adapter and display name; create builds the adapter around the
 * scenario and signal, which every adapter holds by reference.
 */
#include "Stretcher.h"

#include "DravelStretcher.h"
#include "RubberBandPeer.h"
#include "SoundTouchPeer.h"

std::unique_ptr<Stretcher> Stretcher::create(Library library, const Scenario& scenario,
                                             const TestSignal& signal)
{
    switch (library)
    {
        case Library::dravel:
            return std::make_unique<DravelStretcher>(scenario, signal);
        case Library::rubberBandFiner:
            return std::make_unique<RubberBandPeer>(true, scenario, signal);
        case Library::rubberBandFaster:
            return std::make_unique<RubberBandPeer>(false, scenario, signal);
        case Library::soundTouch:
            // SoundTouch has no formant handling, so formant scenarios get null and callers must
            // check for it.
            if (scenario.formantHandling)
                return nullptr;
            return std::make_unique<SoundTouchPeer>(scenario, signal);
    }
    // Reached only for a value outside the enumeration.
    return nullptr;
}

const char* Stretcher::name(Library library)
{
    switch (library)
    {
        case Library::dravel:
            return "Dravel";
        case Library::rubberBandFiner:
            return "RB R3";
        case Library::rubberBandFaster:
            return "RB R2";
        case Library::soundTouch:
            return "SoundTouch";
    }
    return "?";
}
