#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "XEventWaker.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
struct KeyCounter : juce::Component
{
    bool keyPressed(const juce::KeyPress& key) override
    {
        if (key.getTextCharacter() == 'a')
            ++count;
        return true;
    }
    int count = 0;
};

// X's KeyPress event type: JUCE's headers undefine the X name, which clashes with its own class.
constexpr int xKeyPressEvent = 2;

void pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}
} // namespace

// A key press that a reply-waiting X call moved into Xlib's queue reaches the window all the same.
TEST(XEventWaker, DeliversAnEventAReplyLeftInXlibsQueue)
{
    KeyCounter window;
    window.setBounds(0, 0, 200, 100);
    window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    window.setVisible(true);
    pump(300);

    const XEventWaker waker;
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE(display, nullptr);
    auto& x = *juce::X11Symbols::getInstance();
    const auto windowHandle = reinterpret_cast<::Window>(window.getPeer()->getNativeHandle());

    for (int press = 1; press <= 3; ++press)
    {
        {
            const juce::XWindowSystemUtilities::ScopedXLock lock;
            XEvent event{};
            event.xkey.type = xKeyPressEvent;
            event.xkey.display = display;
            event.xkey.window = windowHandle;
            event.xkey.root = x.xRootWindow(display, x.xDefaultScreen(display));
            event.xkey.keycode = x.xKeysymToKeycode(display, XK_a);
            event.xkey.same_screen = True;
            x.xSendEvent(display, windowHandle, False, KeyPressMask, &event);
            // The reply to the sync comes after the event, so the event is read with it.
            x.xSync(display, False);
            ASSERT_GT(x.xEventsQueued(display, QueuedAlready), 0);
        }
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;
        while (window.count < press && juce::Time::getMillisecondCounter() < deadline)
            pump(10);
        EXPECT_EQ(window.count, press);
    }
}
