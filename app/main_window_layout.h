// The description of the main window: one table of its components, read by
// the window layer to build Form1. Layout at 96 pixels per inch.
#pragma once

#include <cstddef>

#include "platform/gui/controls.h"

extern const gui::FormSpec kForm1;
extern const gui::ControlSpec kForm1Components[];
extern const std::size_t kForm1ComponentCount;
