#pragma once

// Passes Qt's messages on to its usual output, except the known noise that says nothing to a
// user: the offscreen platform, which every scripted send without a display uses, warns each
// time a window's size hints change.
void installQtMessageFilter();
