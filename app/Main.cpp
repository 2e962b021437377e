/*
 * Makes DravelDemoApplication the program's JUCE application and entry point.
 */
#include "DravelDemoApplication.h"

START_JUCE_APPLICATION(DravelDemoApplication)
