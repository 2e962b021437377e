/*
 * Swaps in a handler that returns 0 for every X error, and restores the earlier handler on
 * destruction.
 */
#include "XErrorsNotFatal.h"

#include <X11/Xlib.h>

namespace
{
XErrorHandler previousHandler = nullptr;

int ignore(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

XErrorsNotFatal::XErrorsNotFatal()
{
    previousHandler = XSetErrorHandler(ignore);
}

XErrorsNotFatal::~XErrorsNotFatal()
{
    XSetErrorHandler(previousHandler);
}
