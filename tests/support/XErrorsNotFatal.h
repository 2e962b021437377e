#pragma once

/** JUCE sets an X error handler that ignores errors only in a standalone application; a test
    process that initialises JUCE itself keeps Xlib's default handler, which ends the process on
    any error. The tests share one display, and a window of another process can vanish between
    two requests JUCE makes about it (a BadWindow from XQueryTree), so while an object of this
    class lives, X errors are ignored as the application ignores them. Main thread, before JUCE's
    GUI initialiser. */
class XErrorsNotFatal
{
public:
    XErrorsNotFatal();
    ~XErrorsNotFatal();

    XErrorsNotFatal(const XErrorsNotFatal&) = delete;
    XErrorsNotFatal& operator=(const XErrorsNotFatal&) = delete;
};
